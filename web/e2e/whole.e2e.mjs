// What the page shows is whole and true, at 1280×800 and at 800×600, against the real
// program on a sample pack: the list's last column beside the column chooser, the search
// hint, the sound map's count and what it leaves out, the time of a synced loop once it
// stops, the lane names of a drum MIDI file, and the indexing line once indexing is done.
// Each check saves a screenshot at both sizes.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { cleanUp, openPage, shotPath, startProgram, startPulse, tempHome, waitFor } from "./harness.mjs";
import { indexLibrary } from "./library.mjs";
import { makePack, writeDrumMidi } from "./pack.mjs";

const SIZES = [
  [1280, 800],
  [800, 600],
];

let pulse;
let program;
let view;
let pack;

before(async () => {
  const home = tempHome();
  pulse = await startPulse(home);
  program = await startProgram(home, { pulseServer: pulse.server, testHooks: false });
  // Open before the library is added, so that the page follows indexing as it happens.
  view = await openPage(program, { width: 1280, height: 800 });
  view.page.setDefaultTimeout(10000);
  pack = makePack(join(home, "Music", "Pack"));
  // Two files the map cannot place: one that is not audio, one of silence.
  writeFileSync(join(pack.root, "Sounds", "Broken 01.wav"), Buffer.from("RIFF\x10\x00\x00\x00WAVEnot audio at all"));
  execFileSync("sox", ["-D", "-n", "-r", "22050", "-c", "1", "-b", "16", join(pack.root, "Sounds", "Silence 01.wav"), "trim", "0", "0.5"]);
  writeDrumMidi(join(pack.root, "MIDI"));
  await indexLibrary(program, pack.root, pack.total + 2, 240000, { songsOnly: false });
  const later = view.page.getByRole("button", { name: "Later" });
  await rows().first().waitFor();
  if (await later.count()) await later.click();
});

after(async () => {
  await view?.context.close();
  await program?.stop();
  await pulse?.stop?.();
  if (program) cleanUp(program.home);
});

const rows = (page = view.page) => page.locator("[data-testid='sample-list'] [data-sample-row]");
const search = (page = view.page) => page.locator(".titlebar .search-field input");

// Runs `check` at each size, then returns to the first.
async function atEachSize(check) {
  const page = view.page;
  try {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await check(width, height);
    }
  } finally {
    await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
  }
}

describe("the indexing line", () => {
  it("shows what index_progress last said once indexing is done", async () => {
    const page = view.page;
    const progress = await program.ipc("index_progress");
    assert.equal(progress.ok, true);
    const stats = await program.ipc("library_stats", { songsOnly: false });
    const status = page.getByTestId("index-status");
    // Indexing is over: the line reads the library's count, not a count of work behind.
    await waitFor(async () => (await status.locator(".index-status-label").textContent()) === `${stats.value.total} samples`, `"${stats.value.total} samples" in the footer`);
    assert.equal(await status.locator(".index-status-right").count(), 0, "no count of work behind");
    await atEachSize((w, h) => status.screenshot({ path: shotPath(`whole-index-status-${w}x${h}.png`) }));
  });
});

describe("the list", () => {
  it("shows its last column whole beside the column chooser, scrolled to either end", async () => {
    const page = view.page;
    await search().fill("");
    await atEachSize(async (w, h) => {
      const list = page.getByTestId("sample-list");
      await rows().first().locator("[data-column]").first().waitFor();
      for (const end of ["start", "end"]) {
        await list.evaluate((el, e) => (el.scrollLeft = e === "start" ? 0 : el.scrollWidth), end);
        await page.waitForTimeout(50);
        const seen = await list.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const right = box.left + el.clientWidth;
          const chooser = el.querySelector(".choose-columns").getBoundingClientRect();
          const visible = (r) => r.right > box.left && r.left < chooser.left;
          const cells = (root) => [...root.querySelectorAll("[data-column]")].map((c) => ({ id: c.dataset.column, left: c.getBoundingClientRect().left, right: c.getBoundingClientRect().right }));
          const header = cells(el.querySelector(".list-header")).filter(visible);
          const row = cells(el.querySelector("[data-sample-row]")).filter(visible);
          return { right, chooser: { left: chooser.left, right: chooser.right }, header, row, scroll: el.scrollLeft, max: el.scrollWidth - el.clientWidth };
        });
        const state = `${w}×${h} at the ${end}: ${JSON.stringify(seen)}`;
        assert.ok(seen.header.length > 0, `columns show, ${state}`);
        // The chooser sits at the list's right edge; no column it shows runs under it.
        assert.ok(Math.abs(seen.chooser.right - seen.right) <= 1, `the chooser at the edge, ${state}`);
        for (const c of [...seen.header, ...seen.row]) assert.ok(c.right <= seen.chooser.left + 0.5, `${c.id} ends before the chooser, ${state}`);
        const last = seen.header.at(-1);
        const cell = seen.row.find((c) => c.id === last.id);
        assert.ok(cell && Math.abs(cell.left - last.left) <= 0.5 && Math.abs(cell.right - last.right) <= 0.5, `the rows' ${last.id} lies under its header, ${state}`);
        await page.screenshot({ path: shotPath(`whole-list-${end}-${w}x${h}.png`) });
      }
      await list.evaluate((el) => (el.scrollLeft = 0));
    });
  });
});

describe("the search hint", () => {
  it("fits its field or is shortened to what fits", async () => {
    const page = view.page;
    await search().fill("");
    await search().blur();
    await atEachSize(async (w, h) => {
      const input = search();
      await waitFor(async () => {
        const m = await input.evaluate((el) => {
          const ctx = document.createElement("canvas").getContext("2d");
          ctx.font = getComputedStyle(el).font;
          return { room: el.clientWidth, text: ctx.measureText(el.placeholder).width, placeholder: el.placeholder };
        });
        return m.text <= m.room && m.placeholder.startsWith("Search");
      }, `a hint that fits at ${w} px`);
      await page.locator(".titlebar").screenshot({ path: shotPath(`whole-search-hint-${w}x${h}.png`) });
    });
    const full = await program.ipc("library_stats", { songsOnly: false });
    assert.equal(await search().getAttribute("aria-label"), `Search ${full.value.total} samples — try “dusty kick” or bpm:120-128`);
  });
});

describe("the sound map's count", () => {
  it("names the samples the map holds and why the others are left out", async () => {
    const page = view.page;
    const map = await program.ipc("sound_map", { kind: null, aspect: "overall", songsOnly: false });
    assert.equal(map.ok, true, map.error);
    const stats = await program.ipc("library_stats", { songsOnly: false });
    // The silent file and the broken one are the library's, not the map's.
    assert.deepEqual(map.value.leftOut, { offline: 0, failed: 1, noFeatures: 1 });
    assert.equal(map.value.count + 2, stats.value.total);
    await search().fill("Kick");
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("m");
    try {
      await atEachSize(async (w, h) => {
        const card = page.locator(".map-top-left .map-card");
        await card.filter({ hasText: new RegExp(`^\\d+ of ${map.value.count} on the map match your search and filters`) }).waitFor();
        await page.locator(".map-top-left .map-note").filter({ hasText: "2 samples aren't on the map: 1 couldn't be read, 1 is silent or too short to compare." }).waitFor();
        await page.screenshot({ path: shotPath(`whole-map-count-${w}x${h}.png`) });
      });
    } finally {
      await page.keyboard.press("m");
      await page.getByTestId("sample-list").waitFor();
      await search().fill("");
    }
  });
});

describe("a synced loop", () => {
  it("reads its synced length once it stops, as while it plays", async (t) => {
    if (!pulse.server) return t.skip(`no private PulseAudio server: ${pulse.why}`);
    const page = view.page;
    // A 32 s loop named 120 BPM, synced to 90 BPM: it plays for 42.67 s.
    await search().fill("Groove 01");
    await waitFor(async () => (await rows().count()) === 1, "the one groove");
    const sync = page.getByRole("switch", { name: "Sync" });
    const field = page.getByRole("textbox", { name: "Project tempo in BPM" });
    await field.click();
    await field.fill("90");
    await field.press("Enter");
    if ((await sync.getAttribute("aria-checked")) !== "true") await sync.click();
    const time = page.locator(".preview-panel .transport-time");
    try {
      await rows().first().locator(".row-name").click();
      const play = page.getByRole("button", { name: /^(Play|Pause) \(Space\)$/ });
      if ((await play.getAttribute("aria-label")) === "Play (Space)") await play.click();
      await page.getByRole("button", { name: "Pause (Space)" }).waitFor();
      await waitFor(async () => / \/ 0:42\.67$/.test((await time.textContent()) ?? ""), "the synced length while it plays");
      await page.locator("body").click({ position: { x: 5, y: 400 } });
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "Play (Space)" }).waitFor();
      await atEachSize(async (w, h) => {
        await waitFor(async () => (await time.textContent()) === "0:00.00 / 0:42.67", `the synced length once stopped at ${w} px`);
        await page.locator(".preview-panel").screenshot({ path: shotPath(`whole-synced-stopped-${w}x${h}.png`) });
      });
    } finally {
      await sync.click();
      await search().fill("");
    }
  });
});

describe("a drum MIDI file's notes", () => {
  it("sit right of the lane names' gutter", async () => {
    const page = view.page;
    const kinds = page.getByRole("toolbar", { name: "Categories" });
    await kinds.getByRole("button", { name: "MIDI files", exact: true }).click();
    await search().fill("Drum Groove");
    await waitFor(async () => (await rows().count()) === 1, "the drum MIDI file");
    await rows().first().locator(".row-name").click();
    const play = page.getByRole("button", { name: /^(Play|Pause) \(Space\)$/ });
    await play.waitFor();
    if ((await play.getAttribute("aria-label")) === "Pause (Space)") await play.click();
    const drawing = page.getByRole("slider", { name: /^Notes of Drum Groove 01/ });
    try {
      await atEachSize(async (w, h) => {
        await drawing.waitFor();
        await page.waitForTimeout(100);
        // In the bottom 2 px of the drawing the hats fill their lane and the names do not
        // reach; every note and grid line there lies right of the names, which are drawn.
        const seen = await drawing.locator("canvas").evaluate((canvas) => {
          const ctx = canvas.getContext("2d");
          const ratio = canvas.width / canvas.clientWidth;
          const painted = (y, x0, x1) => {
            const data = ctx.getImageData(Math.round(x0 * ratio), Math.round(y * ratio), Math.max(1, Math.round((x1 - x0) * ratio)), 1).data;
            const xs = [];
            for (let i = 3; i < data.length; i += 4) if (data[i] > 0) xs.push(Math.round(x0 + (i - 3) / 4 / ratio));
            return xs;
          };
          const h = canvas.clientHeight;
          const bottom = painted(h - 1.5, 0, canvas.clientWidth);
          const names = [];
          for (let y = h - 20; y < h - 4; y++) names.push(...painted(y, 2, 20));
          return { width: canvas.clientWidth, height: h, firstBottom: bottom[0] ?? null, names: names.length };
        });
        const state = `${w}×${h}: ${JSON.stringify(seen)}`;
        assert.ok(seen.firstBottom !== null && seen.firstBottom >= 20, `the notes start right of the gutter, ${state}`);
        assert.ok(seen.names > 0, `the lane names are drawn in the gutter, ${state}`);
        await page.locator(".preview-panel").screenshot({ path: shotPath(`whole-midi-lanes-${w}x${h}.png`) });
      });
    } finally {
      await search().fill("");
      await kinds.getByRole("button", { name: "All", exact: true }).click();
    }
  });
});
