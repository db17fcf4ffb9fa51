// The map and rename views against the real program on a generated sample pack: hovering
// a dot names its sample and a click plays it; the rename dialog renames three files on disk.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, rmSync } from "node:fs";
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

const sentOf = (cmd) => view.sent.filter((c) => c.cmd === cmd);

// The map point farthest from its nearest neighbour, so that the pointer on it can only
// mean that one.
async function lonePoint() {
  const r = await program.ipc("sound_map", { kind: null, aspect: "overall", songsOnly: false });
  assert.ok(r.ok, r.error);
  const bytes = Buffer.from(r.value.points, "base64");
  const points = [];
  for (let o = 0; o + 12 <= bytes.length; o += 12) points.push({ id: bytes.readInt32LE(o), x: bytes.readUInt16LE(o + 4) / 65535, y: bytes.readUInt16LE(o + 6) / 65535 });
  assert.ok(points.length > 1, "the map has points");
  const gap = (p) => Math.min(...points.filter((q) => q !== p).map((q) => Math.hypot(p.x - q.x, p.y - q.y)));
  return points.reduce((best, p) => (gap(p) > gap(best) ? p : best));
}

describe("the sound map", () => {
  it("names a dot on hover and plays it on a click", async () => {
    const page = view.page;
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("m");
    const canvas = page.getByRole("img", { name: /^Sound map of [\d,]+ sounds/ });
    await canvas.waitFor();
    const p = await lonePoint();
    const box = await canvas.boundingBox();
    const { width: w, height: h } = box;
    const base = Math.max(50, Math.min(w, h) * 0.9);
    const stretch = Math.min(1.6, Math.max(w, h) / Math.max(1, Math.min(w, h)));
    const [sx, sy] = w >= h ? [base * stretch, base] : [base, base * stretch];
    const at = { x: box.x + w / 2 + (p.x - 0.5) * sx, y: box.y + h / 2 + (p.y - 0.5) * sy };
    const s = await program.ipc("get_sample", { id: p.id });
    assert.ok(s.ok, s.error);
    await page.mouse.move(at.x, at.y);
    await page.locator(".map-label").filter({ hasText: s.value.name }).waitFor();
    await page.mouse.down();
    await page.mouse.up();
    await waitFor(() => sentOf("play").some((c) => c.args.id === p.id), "the clicked sample to play");
    await waitFor(() => sentOf("find_similar").some((c) => c.args.id === p.id && c.args.songsOnly === false), "its similar sounds");
    // The clicked sample is the Similar target (whether or not it has neighbours here).
    await page.getByRole("complementary", { name: "Similar sounds" }).locator(".similar-target .similar-name").filter({ hasText: s.value.name }).waitFor();
    await page.keyboard.press("m");
    await page.getByTestId("sample-list").waitFor();
  });
});

describe("renaming", () => {
  it("renames three files on disk from a pattern", async () => {
    const page = view.page;
    await page.locator(".titlebar .search-field input").fill("hat 0");
    const rows = page.locator("[data-testid='sample-list'] [data-sample-row]");
    await waitFor(async () => (await rows.count()) === 6, "six hats");
    const picked = [];
    for (let i = 0; i < 3; i++) picked.push(((await rows.nth(i).locator(".row-name .ellipsis").first().textContent()) ?? "").replace(/\.wav$/, "").trim());
    await rows.nth(0).locator(".row-name").click();
    await rows.nth(2).locator(".row-name").click({ modifiers: ["Shift"] });
    await page.getByRole("toolbar", { name: "3 samples selected" }).getByRole("button", { name: "Rename…" }).click();
    const dialog = page.getByRole("dialog", { name: "Rename 3 files" });
    await dialog.waitFor();
    const field = dialog.getByRole("textbox", { name: "New name pattern" });
    await field.fill("{name} Top");
    await dialog.getByRole("button", { name: "Rename 3 files" }).click();
    await dialog.waitFor({ state: "detached" });
    const hats = join(pack.root, "Drums", "Hats");
    await waitFor(() => picked.every((n) => existsSync(join(hats, `${n} Top.wav`))), `${picked.join(", ")} renamed`);
    for (const n of picked) assert.ok(!existsSync(join(hats, `${n}.wav`)), `${n}.wav is gone`);
    const others = ["01", "02", "03", "04", "05", "06"].map((n) => `Hat ${n}`).filter((n) => !picked.includes(n));
    for (const n of others) assert.ok(existsSync(join(hats, `${n}.wav`)), `${n} keeps its name`);
    await page.getByText("Renamed 3 files").waitFor();
  });
});

describe("settings", () => {
  it("keeps a page preference over a reload and a library setting over a program restart", async () => {
    const page = view.page;
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.waitFor();
    await dialog.getByRole("radiogroup", { name: "Theme" }).getByRole("radio", { name: "Paper light" }).click();
    await waitFor(() => page.evaluate(() => document.documentElement.dataset.theme === "light"), "the light theme");
    const names = dialog.getByRole("textbox", { name: "Folder name to leave out" });
    await waitFor(() => names.isEnabled(), "the names left out to load");
    await names.fill("Stems, Old*");
    await names.press("Enter");
    await dialog.getByRole("button", { name: "Stop leaving out folders named Old*" }).waitFor();
    await dialog.getByRole("button", { name: "Close settings" }).click();
    await dialog.waitFor({ state: "detached" });

    await page.reload();
    await page.locator(".titlebar").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");

    const home = program.home;
    await program.stop();
    // The new program writes its own address.
    rmSync(join(home, "address"), { force: true });
    program = await startProgram(home);
    const r = await program.ipc("excluded_names");
    assert.ok(r.ok, r.error);
    assert.deepEqual(r.value, ["Stems", "Old*"]);
  });
});
