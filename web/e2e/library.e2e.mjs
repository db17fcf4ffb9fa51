// Browsing a real, analysed library in the page: search, filters, sort, selection,
// playback into a private PulseAudio sink, the project tempo reaching the engine, the
// folder tree, and the welcome screen of an empty library.

import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { cleanUp, openPage, startProgram, startPulse, tempHome, waitFor } from "./harness.mjs";
import { indexLibrary, makeLibrary } from "./library.mjs";

let pulse;
let program;
let view;
let library;

// Records every event the page's event stream delivers, in order, on window.__events.
// This library is one of full tracks, browsed in songs mode (set once, as a user would).
function recordEvents() {
  try {
    if (!localStorage.getItem("vesk-prefs")) localStorage.setItem("vesk-prefs", JSON.stringify({ state: { songsOnly: true }, version: 0 }));
  } catch {
    /* a document without storage */
  }
  window.__events = [];
  const add = EventSource.prototype.addEventListener;
  const seen = new WeakMap();
  EventSource.prototype.addEventListener = function (type, listener, options) {
    let types = seen.get(this);
    if (!types) seen.set(this, (types = new Set()));
    if (!types.has(type)) {
      types.add(type);
      add.call(this, type, (e) => window.__events.push({ type, data: JSON.parse(e.data), at: Date.now() }));
    }
    return add.call(this, type, listener, options);
  };
}

before(async () => {
  const home = tempHome();
  pulse = await startPulse(home);
  library = makeLibrary(join(home, "Music", "Library"));
  program = await startProgram(home, { pulseServer: pulse.server });
  await indexLibrary(program, library.root, library.total);
  view = await openPage(program, { init: recordEvents });
  view.page.setDefaultTimeout(10000);
  await rows().first().waitFor({ timeout: 20000 });
});

after(async () => {
  await view?.context.close();
  await program?.stop();
  await pulse?.stop?.();
  if (program) cleanUp(program.home);
});

const rows = () => view.page.locator("[data-testid='sample-list'] [data-sample-row]");
const sentOf = (cmd) => view.sent.filter((c) => c.cmd === cmd);
const events = (type) => view.page.evaluate((t) => window.__events.filter((e) => e.type === t), type);
const search = () => view.page.locator(".titlebar .search-field input");

// The result count the filter bar shows; with `expected`, waits until it reads that.
async function resultCount(expected) {
  const count = view.page.locator(".filter-bar").getByText(/^[\d,]+ results?$/);
  const read = async () => Number(((await count.textContent({ timeout: 5000 })) ?? "").replace(/\D/g, ""));
  if (expected === undefined) return read();
  let last;
  try {
    await waitFor(async () => (last = await read()) === expected, `${expected} results`, 10000);
  } catch {
    throw new Error(`the count reads ${last}, not ${expected}`);
  }
  return last;
}

// The backend's own count for a set of filters, as the page would ask for it.
async function backendCount(filters) {
  const r = await program.ipc("query_samples", { request: { filters: { songsOnly: true, ...filters }, sort: "name", desc: false, seed: 1, offset: 0, limit: 1 } });
  assert.ok(r.ok, r.error);
  return r.value.total;
}

// The names of the rows drawn now (the file names without their extension).
async function rowNames() {
  return view.page.$$eval("[data-testid='sample-list'] [data-sample-row] .row-name > .ellipsis:first-child", (els) =>
    els.filter((e) => e.firstChild?.nodeType === Node.TEXT_NODE).map((e) => e.firstChild.textContent),
  );
}

// Selects a row (which may start it: "Play on select" is on by default) and leaves it paused.
async function selectPaused(index) {
  const page = view.page;
  await rows().nth(index).locator(".row-name").click();
  const button = page.getByRole("button", { name: /^(Play|Pause) \(Space\)$/ });
  await button.waitFor();
  if ((await button.getAttribute("aria-label")) === "Pause (Space)") {
    await button.click();
    await page.getByRole("button", { name: "Play (Space)" }).waitFor();
  }
}

async function clearSearch() {
  await search().fill("");
  await resultCount(library.total);
}

// Each test starts from the whole library, whatever the one before left behind.
async function showEverything() {
  const page = view.page;
  await page.keyboard.press("Escape");
  if ((await page.getByRole("dialog").count()) > 0) await page.keyboard.press("Escape");
  await search().fill("");
  await page.getByRole("navigation", { name: "Library" }).getByText("All samples").click();
  const clear = page.getByRole("button", { name: /^Clear( filters)?$/ });
  if ((await clear.count()) > 0) await clear.first().click();
  await resultCount(library.total);
}

describe("browsing a real library", () => {
  beforeEach(() => showEverything());

  it("lists only the analysed files of 30 s or more", async () => {
    assert.equal(await resultCount(library.total), library.total);
    const names = await waitFor(async () => ((await rowNames()).length > 10 ? rowNames() : null), "the rows");
    assert.ok(names.length > 10 && names.length < library.total, `the list renders a window of rows, not ${names.length}`);
    assert.ok(!names.some((n) => n.includes("oneshot")), "short one-shots stay out of the list");
  });

  it("narrows the list and the count as a search is typed", async () => {
    await search().click();
    await view.page.keyboard.type("kick", { delay: 30 });
    await resultCount(library.byStem.kick);
    await waitFor(() => sentOf("query_samples").some((q) => q.args.request.filters.text === "kick" || q.args.request.text === "kick"), "a query with the text");
    // The count can arrive a frame before the rows repaint.
    const onlyKicks = async () => {
      const names = await rowNames();
      return names.length > 0 && names.every((n) => n.startsWith("kick ")) ? names : null;
    };
    await waitFor(onlyKicks, "only kick rows");
    // Every word narrows further: the pack folder's name is searched too.
    await search().fill("kick night");
    const expected = library.files.filter((f) => f.stem === "kick" && f.pack === "Night Pack").length;
    await resultCount(expected);
    await waitFor(onlyKicks, "only kick rows");
    // A field word of the search language sets a filter instead of searching text.
    await search().fill("kick bpm:100-130");
    const tempo = await backendCount({ text: "kick bpm:100-130" });
    assert.ok(tempo < library.byStem.kick, `the tempo word narrows the kicks (${tempo})`);
    await resultCount(tempo);
    await clearSearch();
  });

  it("filters by a category chip and by a tempo preset, and the count follows", async () => {
    const page = view.page;
    await page.getByRole("toolbar", { name: "Categories" }).getByRole("button", { name: /^Snare/ }).click();
    await resultCount(library.byStem.snare);
    assert.ok((await rowNames()).every((n) => n.startsWith("snare ")));
    await page.getByRole("toolbar", { name: "Categories" }).getByRole("button", { name: /^Snare/ }).click();
    await resultCount(library.total);

    await page.getByRole("button", { name: "Filters" }).first().click();
    await page.getByRole("button", { name: "House", exact: true }).click();
    // Tempos come from the analysis here, so the backend tells how many lie in 120–128.
    const house = await backendCount({ bpmMin: 120, bpmMax: 128 });
    assert.ok(house > 0 && house < library.total, `the preset narrows the list (${house})`);
    await resultCount(house);
    const q = sentOf("query_samples").at(-1).args.request.filters;
    assert.equal(q.bpmMin, 120);
    assert.equal(q.bpmMax, 128);
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByRole("button", { name: "Remove tempo filter" }).click();
    await resultCount(library.total);
  });

  it("sorts by name both ways from the column header", async () => {
    const page = view.page;
    await page.getByRole("button", { name: "Sort by name" }).click();
    await page.getByRole("button", { name: "Name, sorted ascending" }).waitFor();
    await waitFor(async () => (await rowNames())[0]?.startsWith("bass 01"), "bass_01 first");
    const up = await rowNames();
    assert.deepEqual([...up].sort((a, b) => a.localeCompare(b, "en")), up);
    await page.getByRole("button", { name: "Name, sorted ascending" }).click();
    await page.getByRole("button", { name: "Name, sorted descending" }).waitFor();
    await waitFor(async () => (await rowNames())[0]?.startsWith("synth_lead 36"), "synth_lead_36 first");
    const last = sentOf("query_samples").at(-1).args.request;
    assert.equal(last.sort, "name");
    assert.equal(last.desc, true);
    await page.getByRole("button", { name: "Name, sorted descending" }).click();
  });

  it("picks a range of rows with a shift click", async () => {
    const page = view.page;
    await rows().nth(1).locator(".row-name").click();
    await rows().nth(5).locator(".row-name").click({ modifiers: ["Shift"] });
    const bar = page.getByRole("toolbar", { name: "5 samples selected" });
    await bar.waitFor();
    assert.equal(await bar.getByText("5 selected").count(), 1);
    await rows().nth(2).locator(".row-name").click({ modifiers: ["Control"] });
    await page.getByRole("toolbar", { name: "4 samples selected" }).waitFor();
    await page.getByRole("button", { name: "Clear selection (Esc)" }).click();
    await bar.waitFor({ state: "detached" });
  });

  it("plays the selected sample and moves the playhead with playback events", async (t) => {
    if (!pulse.server) return t.skip(`no private PulseAudio server: ${pulse.why}`);
    const page = view.page;
    await selectPaused(0);
    const time = page.locator(".preview-panel").getByText(/^\d+:\d\d\.\d\d \/ \d+:\d\d\.\d\d$/);
    await time.waitFor();
    // The report of this click: the row's autoplay, paused just before, sent a "playing"
    // report of its own, which may arrive after the page's own pause.
    const clicked = await page.evaluate(() => Date.now());
    await page.getByRole("button", { name: "Play (Space)" }).click();
    await waitFor(async () => (await events("playback")).some((e) => e.data.state === "playing" && e.at >= clicked), "a playing event", 10000);
    await page.getByRole("button", { name: "Pause (Space)" }).waitFor();
    // The playhead follows the engine's "playing" report in real time.
    const seconds = (t) => {
      const [m, s] = t.split(" / ")[0].split(":");
      return Number(m) * 60 + Number(s);
    };
    const first = seconds(await time.textContent());
    const t0 = Date.now();
    // Read every 100 ms: the playhead never steps back while the sample plays on.
    const seen = [first];
    while (Date.now() - t0 < 800) {
      await new Promise((r) => setTimeout(r, 100));
      seen.push(seconds(await time.textContent()));
    }
    for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `the playhead went back: ${seen.join(", ")}`);
    const moved = seen.at(-1) - first;
    const elapsed = (Date.now() - t0) / 1000;
    // Loose bounds: on a loaded machine animation frames come late, but the playhead
    // neither stands still nor runs ahead of the clock.
    assert.ok(moved > elapsed * 0.2 && moved < elapsed * 1.5 + 0.1, `the playhead moved ${moved} s in ${elapsed} s`);
    const playing = (await events("playback")).filter((e) => e.data.state === "playing");
    // ...and the engine plays the selected row's sample.
    const name = (await rowNames())[0];
    const same = await program.ipc("query_samples", { request: { filters: { songsOnly: true, text: name.split(" ").slice(0, 2).join(" ") }, sort: "name", desc: false, seed: 1, offset: 0, limit: 1 } });
    assert.equal(same.value.rows[0].name, name);
    assert.equal(playing.at(-1).data.id, same.value.rows[0].id);
    await page.getByRole("button", { name: "Pause (Space)" }).click();
    await waitFor(async () => (await events("playback")).at(-1).data.state !== "playing", "the pause");
  });

  it("sends the project tempo to the playing loop while Sync is on", async (t) => {
    if (!pulse.server) return t.skip(`no private PulseAudio server: ${pulse.why}`);
    const page = view.page;
    // A loop whose tempo the analysis found, looked up by its name.
    const found = await program.ipc("query_samples", { request: { filters: { songsOnly: true, text: "hat", bpmMin: 50 }, sort: "name", desc: false, seed: 1, offset: 0, limit: 1 } });
    const loop = found.value.rows[0];
    assert.ok(loop?.bpm > 0, `a hat loop with a tempo: ${JSON.stringify(loop?.name)}`);
    // Its kind and number name it alone; tempo words of names are not searched as text.
    await search().fill(loop.name.split(" ").slice(0, 2).join(" "));
    await waitFor(async () => (await rowNames())[0] === loop.name, loop.name);
    await selectPaused(0);
    await page.getByRole("button", { name: "Play (Space)" }).click();
    await page.getByRole("button", { name: "Pause (Space)" }).waitFor();
    const sync = page.getByRole("switch", { name: "Sync" });
    if ((await sync.getAttribute("aria-checked")) !== "true") await sync.click();
    const field = page.getByRole("textbox", { name: "Project tempo in BPM" });
    const before = sentOf("set_params").length;
    await field.click();
    // Each new tempo reaches the engine as a new rate, in proportion (tempos near the loop's
    // own stay clear of the half- and double-time choices around it).
    const slowTempo = Math.round(loop.bpm * 0.9);
    const fastTempo = Math.round(loop.bpm * 1.2);
    const rateFor = async (tempo) => {
      const mark = sentOf("set_params").length;
      await field.fill(String(tempo));
      await field.press("Enter");
      assert.equal(await field.inputValue(), `${tempo}.00`);
      await waitFor(() => sentOf("set_params").length > mark, `set_params for ${tempo} BPM`);
      return sentOf("set_params").at(-1).args.params.rate;
    };
    const slow = await rateFor(slowTempo);
    assert.ok(Math.abs(slow - slowTempo / loop.bpm) < 1e-3, `rate ${slow} for ${slowTempo} BPM on a ${loop.bpm} BPM loop`);
    await field.click();
    const fast = await rateFor(fastTempo);
    assert.ok(Math.abs(fast / slow - fastTempo / slowTempo) < 1e-6, `rates ${slow} then ${fast}`);
    await waitFor(async () => (await events("playback")).some((e) => e.data.state === "playing" && Math.abs(e.data.rate - fast) < 1e-6), "the engine playing at the new rate");
    await page.getByRole("button", { name: "Pause (Space)" }).click();
    await sync.click();
    await clearSearch();
  });

  it("shows one folder of the library from the sidebar tree", async () => {
    const page = view.page;
    const sidebar = page.getByRole("navigation", { name: "Library" });
    await sidebar.getByText("Library", { exact: true }).last().click();
    await sidebar.getByText("Night Pack", { exact: true }).click();
    const inPack = library.files.filter((f) => f.pack === "Night Pack").length;
    await resultCount(inPack);
    await waitFor(() => sentOf("list_dirs").length > 0, "list_dirs");
    const f = sentOf("query_samples").at(-1).args.request.filters;
    assert.equal(f.dir, "Night Pack");
    assert.equal(typeof f.sourceId, "number");
    await sidebar.getByText("All samples").click();
    await resultCount(library.total);
  });

  it("drags a reversed clip out as a rendered 24-bit WAV among the saved renders", async () => {
    const page = view.page;
    await clearSearch();
    await rows().nth(0).locator(".row-name").click();
    const reverse = page.getByRole("button", { name: "Reverse (⇧R)" });
    await reverse.click();
    const tile = page.getByRole("button", { name: /^Drag into your DAW/ }).first();
    await waitFor(async () => !/Rendering|Original/.test((await tile.getAttribute("aria-label")) ?? ""), "the preview render");
    const kept = page.waitForResponse((r) => {
      if (new URL(r.url()).pathname !== "/ipc") return false;
      const body = JSON.parse(r.request().postData() ?? "{}");
      return body.cmd === "render_sample" && body.args?.keep === true;
    });
    await tile.dispatchEvent("dragstart");
    const answer = await (await kept).json();
    assert.ok(answer.ok, answer.error);
    const path = answer.value;
    assert.equal(dirname(path), join(program.home, "Music", "Brimloft Rururazer", "Renders"));
    const wav = readFileSync(path);
    assert.equal(wav.toString("latin1", 0, 4), "RIFF");
    assert.equal(wav.readUInt16LE(22), 1);  // the library's files are mono
    assert.equal(wav.readUInt16LE(34), 24);
    assert.ok(wav.length > 44 + 3 * 2 * 44100, `a render of ${wav.length} bytes`);
    const render = sentOf("render_sample").at(-1).args;
    assert.equal(render.params.reverse, true);
    await reverse.click();
  });

  it("draws the browsing layout", async () => {
    const page = view.page;
    const name = (await rowNames())[3];
    await rows().nth(3).locator(".row-name").click();
    // The chosen row is marked and named in the preview panel.
    assert.equal(await rows().nth(3).getAttribute("aria-selected"), "true");
    await page.locator(".preview-panel .preview-name").filter({ hasText: name }).waitFor();
    // Sidebar, list and preview panel are all on screen, side by side or stacked,
    // never over one another.
    const viewport = page.viewportSize();
    const boxes = {};
    for (const [part, locator] of [
      ["sidebar", page.getByRole("navigation", { name: "Library" })],
      ["list", page.getByTestId("sample-list")],
      ["preview", page.locator(".preview-panel")],
    ]) {
      const box = await locator.boundingBox();
      assert.ok(box && box.width > 100 && box.height > 100, `${part} is drawn: ${JSON.stringify(box)}`);
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width + 1 && box.y + box.height <= viewport.height + 1, `${part} fits the window: ${JSON.stringify(box)}`);
      boxes[part] = box;
    }
    const overlap = (a, b) => Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) * Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));
    for (const [a, b] of [["sidebar", "list"], ["sidebar", "preview"], ["list", "preview"]])
      assert.ok(overlap(boxes[a], boxes[b]) < 4, `${a} and ${b} overlap: ${JSON.stringify([boxes[a], boxes[b]])}`);
    // The shot is kept beside the test's files for a person to look at.
    await page.screenshot({ path: join(process.env.VESK_TEST_TMP ?? process.cwd(), "browsing-layout.png") });
  });
});

describe("an empty library", () => {
  it("shows the welcome screen in place of the sidebar", async () => {
    const empty = await startProgram();
    mkdirSync(join(empty.home, "Music", "Loops"), { recursive: true });
    const page = await openPage(empty);
    try {
      await page.page.getByRole("heading", { name: "Point Brimloft Rururazer at your samples." }).waitFor({ timeout: 10000 });
      await page.page.getByRole("button", { name: "Choose folders…" }).waitFor();
      await waitFor(() => page.sent.some((c) => c.cmd === "suggested_folders"), "suggested_folders");
    } finally {
      await page.context.close();
      await empty.stop();
      cleanUp(empty.home);
    }
  });
});
