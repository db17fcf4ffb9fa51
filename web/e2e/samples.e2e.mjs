// A producer's sample pack in the page: samples mode (the first choice) lists every
// one-shot and loop with its categories and length presets; songs mode lists only the
// full tracks, and the choice survives the page starting again. Find Similar on a
// one-shot compares timbre, pitch or envelope in samples mode and key, tempo or
// subdivision in songs mode. MIDI files beside the audio are listed where they are counted.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { cleanUp, openPage, startProgram, waitFor } from "./harness.mjs";
import { indexLibrary } from "./library.mjs";
import { makePack, writeMidiFiles } from "./pack.mjs";

let program;
let view;
let pack;
let midiNames;

before(async () => {
  program = await startProgram();
  pack = makePack(join(program.home, "Music", "Pack"));
  midiNames = writeMidiFiles(join(pack.root, "MIDI"));
  await indexLibrary(program, pack.root, pack.total, 240000, { songsOnly: false });
  view = await openPage(program);
  view.page.setDefaultTimeout(10000);
});

after(async () => {
  await view?.context.close();
  await program?.stop();
  if (program) cleanUp(program.home);
});

const rows = () => view.page.locator("[data-testid='sample-list'] [data-sample-row]");
const sentOf = (cmd) => view.sent.filter((c) => c.cmd === cmd);
const songsSwitch = () => view.page.getByRole("switch", { name: /^Songs only/ });

async function resultCount(expected) {
  const count = view.page.locator(".filter-bar").getByText(/^[\d,]+ results?$/);
  // A count not shown yet (a page still starting on a busy machine) is read again, within
  // the same wait as a count that has not changed yet.
  const read = async () => {
    const text = await count.textContent({ timeout: 1000 }).catch(() => null);
    return text === null ? undefined : Number(text.replace(/\D/g, ""));
  };
  let last;
  try {
    await waitFor(async () => (last = await read()) === expected, `${expected} results`, 15000);
  } catch {
    throw new Error(`the count reads ${last}, not ${expected}`);
  }
}

async function openFilters() {
  await view.page.getByRole("button", { name: "Filters" }).first().click();
  await view.page.getByRole("dialog", { name: "Filters" }).waitFor();
}

async function closeFilters() {
  await view.page.getByRole("button", { name: "Done" }).click();
  await view.page.getByRole("dialog", { name: "Filters" }).waitFor({ state: "detached" });
}

// The id of the one sample with this name, as the library stores it.
async function idOf(name) {
  const r = await program.ipc("query_samples", { request: { filters: { songsOnly: false, text: name }, sort: "name", desc: false, seed: 1, offset: 0, limit: 5 } });
  assert.ok(r.ok, r.error);
  const row = r.value.rows.find((s) => s.name === name);
  assert.ok(row, `${name} is in the library`);
  return row.id;
}

describe("a sample pack in samples mode", () => {
  it("lists every one-shot and loop, with category chips and the length presets", async () => {
    const page = view.page;
    await resultCount(pack.total);
    assert.equal(sentOf("query_samples")[0].args.request.filters.songsOnly, false);
    assert.deepEqual(sentOf("library_stats")[0].args, { songsOnly: false });
    const chips = page.getByRole("toolbar", { name: "Categories" });
    for (const name of ["Kick", "Snare", "Hat"]) await chips.getByRole("button", { name: new RegExp(`^${name}`) }).waitFor();
    await chips.getByRole("button", { name: /^Kick/ }).click();
    await resultCount(6);
    await chips.getByRole("button", { name: /^Kick/ }).click();
    await resultCount(pack.total);

    await openFilters();
    await page.getByRole("button", { name: "Hits < 1 s", exact: true }).click();
    await resultCount(pack.hits.length);
    const f = sentOf("query_samples").at(-1).args.request.filters;
    assert.equal(f.durMax, 1);
    assert.equal(f.songsOnly, false);
    await closeFilters();
    await page.getByRole("button", { name: /^Clear( filters)?$/ }).first().click();
    await resultCount(pack.total);
  });

  it("offers a one-shot for the MIDI drums", async () => {
    const page = view.page;
    await page.locator(".titlebar .search-field input").fill("kick 01");
    await resultCount(1);
    await rows().first().locator(".row-name").click({ button: "right" });
    const menu = page.getByRole("menu");
    await menu.getByRole("menuitem", { name: /^Find Similar/ }).waitFor();
    await menu.getByRole("menuitem", { name: /^Use for MIDI drums/ }).waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".titlebar .search-field input").fill("");
    await resultCount(pack.total);
  });

  it("finds a one-shot's timbre neighbours with the page's Find Similar arguments", async () => {
    // What the page's findSimilar sends in samples mode (its argument table is checked in
    // the unit tests): the default aspect, all sources, 40 rows, songsOnly false.
    const args = (id, songsOnly) => ({ id, aspect: "overall", sourceId: null, limit: 40, songsOnly });
    const blip = await idOf("Blip 01");
    const r = await program.ipc("find_similar", args(blip, false));
    assert.ok(r.ok, r.error);
    assert.equal(r.value.message, null);
    assert.equal(r.value.target.id, blip);
    const names = r.value.items.map((i) => i.row.name);
    assert.ok(!names.includes("Blip 01"), "the target is not its own neighbour");
    assert.deepEqual(names.slice(0, 3).sort(), ["Blip 02", "Blip 03", "Blip 04"], `the closest sounds are the other blips: ${names.join(", ")}`);
    // Songs mode matches compatible tracks instead, which a one-shot is not.
    const songs = await program.ipc("find_similar", args(blip, true));
    assert.ok(songs.ok, songs.error);
    assert.deepEqual(songs.value.items, []);
    assert.equal(songs.value.message, "Find Similar needs a key, tempo and subdivision for this track.");
  });
});

const similarPanel = () => view.page.getByRole("complementary", { name: "Similar sounds" });
const compareBy = () => similarPanel().getByRole("radiogroup", { name: "Compare by" });

// The Similar list as shown: each row's name and score.
async function similarShown() {
  const rows = similarPanel().locator(".similar-row");
  const out = [];
  for (let i = 0; i < (await rows.count()); i++) {
    out.push(`${await rows.nth(i).locator(".similar-name").textContent()} ${await rows.nth(i).locator(".score").textContent()}`);
  }
  return out;
}

// Selects the one sample of that name in the list and opens its similar sounds.
async function findSimilarFrom(name, title) {
  const page = view.page;
  await page.locator(".titlebar .search-field input").fill(name);
  await resultCount(1);
  await rows().first().locator(".row-name").click();
  const button = page.locator(".preview-actions").getByRole("button", { name: "Find similar" });
  assert.equal(await button.getAttribute("title"), title);
  await button.click();
  // The note about what's new sits over the top of the panel.
  const notice = page.getByRole("status", { name: /^What's new/ });
  if (await notice.isVisible()) await notice.getByRole("button", { name: "Later" }).click();
  await similarPanel().locator(".similar-target .similar-name").filter({ hasText: name }).waitFor();
}

async function backToList() {
  await view.page.getByRole("button", { name: "List view" }).click();
  await view.page.getByTestId("sample-list").waitFor();
  await view.page.locator(".titlebar .search-field input").fill("");
}

describe("similar sounds in samples mode", () => {
  it("compares by timbre, pitch and envelope, each aspect ranking in its own order", async () => {
    await findSimilarFrom("Blip 01", "Find samples that sound like this one (G)");
    const labels = ["Overall", "Timbre", "Pitch", "Envelope"];
    assert.deepEqual(await compareBy().getByRole("radio").allTextContents(), labels);
    const blip = await idOf("Blip 01");
    const orders = [];
    for (const label of labels) {
      await compareBy().getByRole("radio", { name: label }).click();
      const aspect = label.toLowerCase();
      await waitFor(() => sentOf("find_similar").some((c) => c.args.id === blip && c.args.aspect === aspect && c.args.songsOnly === false), `the ${label} search`);
      const r = await program.ipc("find_similar", { id: blip, aspect, sourceId: null, limit: 40, songsOnly: false });
      assert.ok(r.ok, r.error);
      const want = r.value.items.map((i) => `${i.row.name} ${i.score.toFixed(2)}`);
      let shown;
      await waitFor(async () => JSON.stringify((shown = await similarShown())) === JSON.stringify(want), `the ${label} list: ${want.join(", ")}`).catch(() => {
        throw new Error(`the ${label} list shows ${shown?.join(", ")}, not ${want.join(", ")}`);
      });
      assert.ok(want.length > 3, `${label} finds neighbours`);
      assert.ok(!want.every((w) => w.endsWith(" 1.00")), `${label} scores differ: ${want.join(", ")}`);
      orders.push(want.map((w) => w.replace(/ [\d.]+$/, "")).join(", "));
    }
    assert.equal(new Set(orders).size, labels.length, `each aspect has its own order:\n${orders.join("\n")}`);
    // The choice is kept for samples mode.
    assert.equal(await view.page.evaluate(() => JSON.parse(localStorage.getItem("vesk-prefs")).state.similarAspectSamples), "envelope");
    await backToList();
  });
});

describe("MIDI files", () => {
  it("are listed from their sidebar row, their folder and their tab, and found there by name", async () => {
    const page = view.page;
    const sidebar = page.getByRole("navigation", { name: "Library" });
    const midiRow = sidebar.getByRole("button", { name: /^MIDI files/ });
    // Seen once on a loaded machine: no row at all. What the page asked for and showed
    // then says which of its counts it went by.
    const count = await midiRow.locator(".count").textContent().catch(async (e) => {
      const notices = await page.locator("[role=status], [role=alert]").allTextContents();
      throw new Error(`${e.message.split("\n")[0]}; counts asked: ${JSON.stringify(sentOf("library_stats"))}; page errors: ${view.errors.join(" | ") || "none"}; notices: ${notices.join(" | ") || "none"}`);
    });
    assert.equal(count, String(midiNames.length));
    await midiRow.click();
    await resultCount(midiNames.length);
    assert.equal(sentOf("query_samples").at(-1).args.request.filters.kind, "midi");
    await page.locator(".titlebar .search-field input").fill("bass line");
    await resultCount(1);
    assert.equal(((await rows().first().locator(".row-name .ellipsis").first().textContent()) ?? "").trim(), "Bass Line 01.mid");
    await page.locator(".titlebar .search-field input").fill("");
    await resultCount(midiNames.length);

    // Their folder counts them; its list offers them on their own tab.
    const folder = sidebar.locator(".tree-row").filter({ hasText: /^MIDI/ });
    if (!(await folder.count())) await sidebar.locator(".tree-row").filter({ hasText: /^Pack/ }).click();
    assert.equal(await folder.locator(".count").textContent(), String(midiNames.length));
    await folder.click();
    await resultCount(0);
    await page.getByRole("button", { name: `Show the ${midiNames.length} MIDI files` }).click();
    await resultCount(midiNames.length);
    const f = sentOf("query_samples").at(-1).args.request.filters;
    assert.deepEqual([f.kind, f.dir], ["midi", "MIDI"]);
    const tabs = page.getByRole("toolbar", { name: "Categories" });
    await tabs.getByRole("button", { name: "All", exact: true }).click();
    await resultCount(0);
    await tabs.getByRole("button", { name: "MIDI files", exact: true }).click();
    await resultCount(midiNames.length);

    // All samples lists the audio again.
    await sidebar.getByRole("button", { name: /^All samples/ }).click();
    await resultCount(pack.total);
    assert.equal(sentOf("query_samples").at(-1).args.request.filters.kind, null);
  });
});

describe("songs mode", () => {
  it("lists only the tracks, and stays chosen when the page starts again", async () => {
    await openFilters();
    assert.equal(await songsSwitch().isChecked(), false);
    await songsSwitch().click();
    await resultCount(pack.tracks.length);
    await closeFilters();
    assert.equal(sentOf("query_samples").at(-1).args.request.filters.songsOnly, true);
    await waitFor(() => sentOf("library_stats").some((c) => c.args.songsOnly === true), "the counts of songs");
    // The facets of songs hold no kicks, so their chip goes.
    await view.page.getByRole("toolbar", { name: "Categories" }).getByRole("button", { name: /^Kick/ }).waitFor({ state: "detached" });

    // The page starts again in the same profile: still songs mode.
    await view.context.close();
    view = await openPage(program);
    view.page.setDefaultTimeout(10000);
    await resultCount(pack.tracks.length);
    assert.equal(sentOf("query_samples")[0].args.request.filters.songsOnly, true);
    assert.deepEqual(sentOf("library_stats")[0].args, { songsOnly: true });
    await openFilters();
    assert.equal(await songsSwitch().isChecked(), true);
    await songsSwitch().click();
    await resultCount(pack.total);
    await closeFilters();
  });

  it("compares tracks by key, tempo and subdivision", async () => {
    await openFilters();
    await songsSwitch().click();
    await resultCount(pack.tracks.length);
    await closeFilters();
    const name = "Groove 01 120bpm Am";
    await findSimilarFrom(name, "Find tracks with a compatible key, tempo and subdivision (G)");
    const labels = ["Overall", "Key", "Tempo", "Subdivision"];
    assert.deepEqual(await compareBy().getByRole("radio").allTextContents(), labels);
    const groove = await idOf(name);
    const orders = {};
    for (const label of labels) {
      await compareBy().getByRole("radio", { name: label }).click();
      const aspect = label.toLowerCase();
      await waitFor(() => sentOf("find_similar").some((c) => c.args.id === groove && c.args.aspect === aspect && c.args.songsOnly === true), `the ${label} search`);
      const r = await program.ipc("find_similar", { id: groove, aspect, sourceId: null, limit: 40, songsOnly: true });
      assert.ok(r.ok, r.error);
      const want = r.value.items.map((i) => `${i.row.name} ${i.score.toFixed(2)}`);
      let shown;
      await waitFor(async () => JSON.stringify((shown = await similarShown())) === JSON.stringify(want), `the ${label} list`).catch(() => {
        throw new Error(`the ${label} list shows ${shown?.join(", ")}, not ${want.join(", ")}`);
      });
      orders[label] = want;
    }
    // Every match shares the subdivision, so only key and tempo tell them apart.
    for (const label of ["Overall", "Key", "Tempo"]) {
      assert.ok(orders[label].length > 1, `${label} finds compatible tracks`);
      assert.ok(!orders[label].every((w) => w.endsWith(" 1.00")), `${label} scores differ: ${orders[label].join(", ")}`);
    }
    const names = (label) => orders[label].map((w) => w.replace(/ [\d.]+$/, "")).join(", ");
    assert.notEqual(names("Key"), names("Tempo"));
    await backToList();
    await openFilters();
    await songsSwitch().click();
    await resultCount(pack.total);
    await closeFilters();
  });
});

describe("a stylesheet that fails to load", () => {
  it("is asked for again, and the list and its drawings keep their sizes", async () => {
    // The first answer for the page's stylesheet is lost, as a dropped connection loses it.
    let dropped = 0;
    await view.context.close();
    view = await openPage(program, {
      routes: (context) =>
        context.route(/\/assets\/[^/]+\.css$/, (route) => (dropped++ === 0 ? route.abort("connectionreset") : route.continue())),
    });
    view.page.setDefaultTimeout(10000);
    await resultCount(pack.total);
    assert.ok(dropped >= 1, "the stylesheet was asked for");
    // Styled: the list fills its box and the waveforms their cells, and they stay so.
    const sizes = (frames) =>
      view.page.evaluate(async (frames) => {
        for (let i = 0; i < frames; i++) await new Promise((r) => requestAnimationFrame(r));
        const scale = window.devicePixelRatio;
        return {
          list: getComputedStyle(document.querySelector(".sample-list")).position,
          canvases: [...document.querySelectorAll(".list-box canvas")].map((c) => [c.width / scale, c.height / scale]),
        };
      }, frames);
    await waitFor(async () => (await sizes(0)).list === "absolute", "the page's styles");
    // A canvas that sized its own box would grow on every frame.
    const first = await sizes(0);
    const later = await sizes(10);
    assert.ok(first.canvases.length > 0, "the list draws its waveforms");
    assert.deepEqual(later.canvases, first.canvases);
    for (const [w, h] of later.canvases) assert.ok(w <= 180 && h <= 28, `a waveform canvas of ${w}x${h}`);
    await openFilters();
    await songsSwitch().click();
    await resultCount(pack.tracks.length);
    await songsSwitch().click();
    await resultCount(pack.total);
    await closeFilters();
  });
});
