// A producer's sample pack in the page: samples mode (the first choice) lists every
// one-shot and loop with its categories and length presets; songs mode lists only the
// full tracks, and the choice survives the page starting again. Find Similar on a
// one-shot compares timbre in samples mode.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { cleanUp, openPage, startProgram, waitFor } from "./harness.mjs";
import { indexLibrary } from "./library.mjs";
import { makePack } from "./pack.mjs";

let program;
let view;
let pack;

before(async () => {
  program = await startProgram();
  pack = makePack(join(program.home, "Music", "Pack"));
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
  const read = async () => Number(((await count.textContent({ timeout: 5000 })) ?? "").replace(/\D/g, ""));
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
});
