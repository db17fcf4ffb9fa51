// The list on a 100,000-sample library: the time from typing a search to the list showing
// its new rows, and from scrolling 10,000 rows down to those rows being drawn. Medians of
// several runs. VESK_PROGRAM names the program; ROWS and RUNS change the sizes.
//
// The library is real as far as the program can tell: one analysed recording, hard-linked
// 100,000 times under pack folders, so the start-up scan finds every file unchanged; the
// rows are copied in SQL from the program's own row for the recording.

import { execFileSync } from "node:child_process";
import { copyFileSync, linkSync, mkdirSync, readdirSync, rmSync, statSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { cpus, loadavg, tmpdir } from "node:os";
import { cleanUp, openPage, startProgram, tempHome, waitFor } from "../e2e/harness.mjs";

const ROWS = Number(process.env.ROWS ?? 100000);
const RUNS = Number(process.env.RUNS ?? 5);
const PER_FOLDER = 1000;
const KINDS = ["kick", "snare", "hat", "bass", "pad", "lead", "perc", "fx", "keys", "vocal"];

process.env.VESK_TEST_TMP ??= join(tmpdir(), "vesk-bench");
const home = tempHome();
const root = join(home, "Music", "Big");
const seed = join(root, "Seed");
mkdirSync(seed, { recursive: true });
const master = join(seed, "groove 001.wav");
execFileSync("sox", ["-n", "-r", "8000", "-c", "1", "-b", "16", master, "synth", "32", "sine", "110", "tremolo", "2", "100"]);

// 1. Let the program index the one recording, then stop it.
let program = await startProgram(home);
await program.ipc("add_sources", { paths: [root], exclude: {} });
await waitFor(async () => (await program.ipc("library_stats", { songsOnly: true })).value?.total === 1, "the seed to be analysed", 60000);
await program.stop();

// 2. The files: hard links to the recording.
const made = Date.now();
const names = [];
for (let i = 0; i < ROWS; i++) {
  const dir = join(root, `Pack ${String(Math.floor(i / PER_FOLDER)).padStart(3, "0")}`);
  if (i % PER_FOLDER === 0) mkdirSync(dir, { recursive: true });
  const name = `${KINDS[i % KINDS.length]} ${String(i).padStart(6, "0")}`;
  // A file system allows some 65,000 links to one file: every 50,000 a copy with the same
  // size and time, which the scan takes for the same file.
  const copy = join(seed, `.copy ${Math.floor(i / 50000)}`);
  if (i % 50000 === 0 && i > 0) {
    copyFileSync(master, copy);
    const t = statSync(master);
    utimesSync(copy, t.atime, t.mtime);
  }
  linkSync(i < 50000 ? master : copy, join(dir, `${name}.wav`));
  names.push([dir.slice(root.length + 1), name]);
}

// 3. The rows, copied from the seed's row with their own path, folder, name and search text.
const db = findFile(join(home, "data"), "library.db");
const cols = execFileSync("sqlite3", [db, "SELECT group_concat(name, ',') FROM pragma_table_info('samples') WHERE name NOT IN ('id','path','dir','name');"]).toString().trim();
// The two name indexes use the program's own collation, unknown to the sqlite3 tool:
// they are dropped here and the program builds them again when it opens the library.
const copy = [
  "BEGIN;",
  "DROP INDEX IF EXISTS samples_dir_name;",
  "DROP INDEX IF EXISTS samples_name;",
  "CREATE TEMP TABLE n(dir TEXT, name TEXT);",
  ...chunks(names, 500).map((c) => `INSERT INTO n VALUES ${c.map(([d, n]) => `('${d}','${n}')`).join(",")};`),
  `INSERT INTO samples(path, dir, name, ${cols}) SELECT '${root}/' || n.dir || '/' || n.name || '.wav', n.dir, n.name, ${cols.split(",").map((c) => `s.${c}`).join(",")} FROM n, samples s WHERE s.name = 'groove 001';`,
  `INSERT INTO samples_fts(rowid, text) SELECT id, name || ' ' || dir || ' Big ' || coalesce(category, '') || ' wav' FROM samples WHERE name <> 'groove 001';`,
  "COMMIT;",
].join("\n");
execFileSync("sqlite3", [db], { input: copy, maxBuffer: 1 << 28 });
console.log(`library: ${ROWS.toLocaleString("en-US")} files and rows in ${((Date.now() - made) / 1000).toFixed(1)} s`);

// 4. The program again: it scans the folder, finds every file as stored, and serves the page.
rmSync(join(home, "address"), { force: true });
program = await startProgram(home);
const started = Date.now();
await waitFor(async () => {
  const p = (await program.ipc("index_progress")).value;
  const s = (await program.ipc("library_stats", { songsOnly: true })).value;
  return p && s && !p.scanning && p.done >= p.total && s.total >= ROWS + 1;
}, "the library to settle", 600000);
console.log(`start-up scan settled in ${((Date.now() - started) / 1000).toFixed(1)} s`);
const view = await openPage(program);
const page = view.page;
await page.locator("[data-testid='sample-list'] [data-sample-row]").first().waitFor({ timeout: 60000 });

const searchMs = [];
const scrollMs = [];
for (let r = 0; r < RUNS; r++) {
  // Not "bass": the unsearched list already starts with it (folder, then name order).
  const word = ["snare", "hat", "pad", "lead", "vocal", "perc", "keys"][r % 7];
  // Run r scrolls from row r × 10,000 on by 10,000 rows (so no run finds its rows cached),
  // timed until the rows there are drawn with their names.
  await page.evaluate((top) => {
    const list = document.querySelector("[data-testid='sample-list']");
    list.scrollTop = top * list.querySelector("[data-sample-row]").getBoundingClientRect().height;
  }, r * 10000);
  await page.waitForFunction((top) => [...document.querySelectorAll("[data-sample-row]")].some((e) => Number(e.dataset.sampleRow) === top && e.querySelector(".row-name")?.textContent), r * 10000, { timeout: 30000 });
  scrollMs.push(
    await page.evaluate(
      (step) =>
        new Promise((resolve) => {
          const list = document.querySelector("[data-testid='sample-list']");

          const row = list.querySelector("[data-sample-row]");
          const height = row.getBoundingClientRect().height;
          const target = Math.round(list.scrollTop / height) + step;
          const t0 = performance.now();
          list.scrollTop += step * height;
          const check = () => {
            const there = [...list.querySelectorAll("[data-sample-row]")].find((e) => Number(e.dataset.sampleRow) === target);
            if (there && there.querySelector(".row-name")?.textContent) resolve(performance.now() - t0);
            else if (performance.now() - t0 > 30000) resolve(`row ${target} not drawn`);
            else requestAnimationFrame(check);
          };
          check();
        }),
      10000,
    ),
  );
  // From typing into the search field to the first rows all being of that word.
  searchMs.push(
    await page.evaluate(
      (w) =>
        new Promise((resolve) => {
          const input = document.querySelector(".titlebar .search-field input");
          const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
          const t0 = performance.now();
          set.call(input, w);
          input.dispatchEvent(new Event("input", { bubbles: true }));
          const check = () => {
            const names = [...document.querySelectorAll("[data-testid='sample-list'] [data-sample-row] .row-name")].map((e) => e.textContent);
            if (names.length > 5 && names.every((n) => n.startsWith(`${w} `))) resolve(performance.now() - t0);
            else if (performance.now() - t0 > 30000) resolve(`no update: ${names.slice(0, 3).join(" / ")}`);
            else requestAnimationFrame(check);
          };
          check();
        }),
      word,
    ),
  );
  if (typeof searchMs.at(-1) !== "number" || typeof scrollMs.at(-1) !== "number") throw new Error(`${searchMs.at(-1)}; ${scrollMs.at(-1)}`);
  // Back to the whole library for the next run.
  await page.locator(".titlebar .search-field input").fill("");
  await waitFor(async () => (await page.locator(".filter-bar").getByText(/ results?$/).textContent()).replace(/\D/g, "") === String(ROWS + 1), "the whole library", 30000);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const show = (xs) => `median ${median(xs).toFixed(0)} ms (runs: ${xs.map((x) => x.toFixed(0)).join(", ")})`;
console.log(`search to updated list (includes the 140 ms typing pause): ${show(searchMs)}`);
console.log(`scroll by 10,000 rows to rows drawn: ${show(scrollMs)}`);
console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);

await view.context.close();
await program.stop();
cleanUp(home);

function findFile(dir, name) {
  for (const e of readdirSync(dir)) {
    const p = join(dir, e);
    if (e === name) return p;
    if (statSync(p).isDirectory()) {
      const f = findFile(p, name);
      if (f) return f;
    }
  }
  return null;
}

function chunks(xs, n) {
  const out = [];
  for (let i = 0; i < xs.length; i += n) out.push(xs.slice(i, i + n));
  return out;
}
