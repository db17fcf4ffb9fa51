// A sample pack in the page, for what comes out of it: a variation saved into the library
// and an export offered as a download, small windows that keep the list, the installed-
// font picker's keys in a real browser, and what the page says once the program quits.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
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

const rows = (page = view.page) => page.locator("[data-testid='sample-list'] [data-sample-row]");
const search = (page = view.page) => page.locator(".titlebar .search-field input");
const toastText = (text, page = view.page) => page.getByTestId("toast").filter({ hasText: text });

async function select(page, name) {
  await search(page).fill(name);
  const row = rows(page).filter({ has: page.locator(".row-name", { hasText: name }) }).first();
  await row.locator(".row-name").click();
  await page.locator(".preview-panel .preview-name").filter({ hasText: name }).waitFor();
}

async function keepMenu(page, item) {
  await page.getByRole("button", { name: "Save variation or export" }).click();
  await page.getByRole("menuitem", { name: new RegExp(`^${item}`) }).click();
}

describe("the start on a machine without a MIDI sequencer", () => {
  it("writes at most one line of ours about MIDI, none of the libraries' own", async () => {
    await waitFor(() => view.sent.some((c) => c.cmd === "midi_inputs"), "the MIDI port lists");
    const lines = program.stderr().split("\n").filter(Boolean);
    assert.deepEqual(lines.filter((l) => /ALSA|RtMidi|MidiOut|MidiIn/.test(l) && !l.startsWith("vesk: ")), []);
    assert.ok(lines.filter((l) => l.startsWith("vesk: MIDI ports aren't available")).length <= 1, lines.join("\n"));
  });
});

describe("keeping a sound as it is heard", () => {
  it("saves a variation, which enters the library under the processing's name", async () => {
    const page = view.page;
    await select(page, "Beat Loop 02");
    await page.getByRole("button", { name: "Up one semitone" }).click();
    await page.locator(".preview-panel").getByText("+1 st").first().waitFor();
    // The save answers once its render is written, which takes as long as the machine
    // makes it (as the export below); the toast follows the answer.
    const saved = page.waitForResponse((r) => new URL(r.url()).pathname === "/ipc" && JSON.parse(r.request().postData() ?? "{}").cmd === "save_variation", { timeout: 60000 });
    await keepMenu(page, "Save variation");
    const answer = await (await saved).json();
    assert.ok(answer.ok, answer.error);
    await toastText("Saved to Variations in your library").waitFor();

    const sent = view.sent.filter((c) => c.cmd === "save_variation").at(-1);
    assert.equal(sent.args.params.semitones, 1);
    const label = sent.args.label;
    assert.ok(label && label !== "variation", `the processing's label is sent: ${label}`);
    const dir = await program.ipc("saved_sounds_dir");
    assert.ok(dir.ok, dir.error);
    const file = join(dir.value.path, "Variations", `Beat Loop 02 (${label}).wav`);
    assert.ok(existsSync(file), `${file} is written`);
    assert.equal(readFileSync(file).subarray(0, 4).toString(), "RIFF");

    // Indexed like any sample: a search finds it beside its original.
    await search(page).fill("Beat Loop 02");
    await rows(page).filter({ hasText: `Beat Loop 02 (${label})` }).first().waitFor({ timeout: 60000 });
  });

  it("exports through the save dialog under the sample's name and its processing, and says so", async () => {
    const page = view.page;
    await select(page, "Beat Loop 01");
    await page.getByRole("button", { name: "Up one semitone" }).click();
    await page.locator(".preview-panel").getByText("+1 st").first().waitFor();
    const target = join(program.home, "Exports", "Beat");
    mkdirSync(dirname(target), { recursive: true });
    await program.answerNextDialog([target]);
    await keepMenu(page, "Export…");
    await toastText("Exported").waitFor({ timeout: 60000 });
    assert.equal(readFileSync(`${target}.wav`).subarray(0, 4).toString(), "RIFF");
    const asked = (await program.desktopCalls()).filter((c) => JSON.stringify(c).includes("save_dialog"));
    assert.match(JSON.stringify(asked.at(-1)), /Beat Loop 01 \(\+1 st\)\.wav/);
  });
});

describe("small windows", () => {
  const sizes = [
    [800, 560],
    [480, 320],
  ];
  for (const [width, height] of sizes) {
    it(`keeps most of a ${width}×${height} window for the list, with a sample in the preview`, async () => {
      const page = view.page;
      const before = page.viewportSize();
      await page.setViewportSize({ width, height });
      try {
        // The what's-new card floats over the list until it is put away.
        const later = page.getByRole("button", { name: "Later" });
        if (await later.count()) await later.click();
        await search(page).fill("");
        await rows(page).first().locator(".row-name").click();
        await page.locator(".preview-panel .play-button").waitFor();
        const box = await page.locator(".list-box").boundingBox();
        const panel = await page.locator(".preview-panel").boundingBox();
        assert.ok(box.height >= height * 0.5, `the list is ${box.height} px of ${height}`);
        assert.ok(box.width >= width * 0.65, `the list is ${box.width} px wide of ${width}`);
        assert.ok(panel && panel.y >= box.y + box.height - 1 && panel.y + panel.height <= height + 1, `the preview sits under the list: ${JSON.stringify([box, panel])}`);
        // Whole rows in view, more than a few, once the virtual list has measured its new
        // size (it lays its rows out again after the resize, not at once).
        let shown = 0;
        await waitFor(async () => {
          shown = await rows(page).evaluateAll((els, bottom) => els.filter((e) => e.getBoundingClientRect().bottom <= bottom).length, box.y + box.height);
          return shown >= 3;
        }, "three whole rows in view").catch(() => assert.fail(`${shown} rows in view`));
        await page.screenshot({ path: join(process.env.VESK_TEST_TMP ?? process.cwd(), `small-window-${width}x${height}.png`) });
      } finally {
        await page.setViewportSize(before);
      }
    });
  }
});

describe("the installed-font picker", () => {
  it("searches, moves with the keys and picks, and Escape closes only the drop-down", async () => {
    const page = view.page;
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.waitFor();
    const picker = dialog.locator(".font-picker").nth(1); // the numbers font
    await picker.getByRole("button", { name: /Installed/ }).click();
    const field = page.getByRole("searchbox", { name: "Search installed fonts for the numbers font" });
    await field.waitFor();
    assert.ok(await field.evaluate((e) => e === document.activeElement), "the search field has the focus");
    // Monospaced only at first: no proportional family is offered.
    const options = picker.getByRole("option");
    await options.first().waitFor();
    const mono = await options.allTextContents();
    assert.ok(mono.length > 0 && !mono.includes("DejaVu Sans"), `monospaced only: ${mono}`);
    await picker.getByRole("switch", { name: "Monospaced only" }).click();
    await picker.getByRole("option", { name: "DejaVu Sans", exact: true }).waitFor();

    await field.fill("zzzz");
    await picker.getByText("No fonts match “zzzz”.").waitFor();
    await field.press("Escape"); // clears the search
    assert.equal(await field.inputValue(), "");
    await field.fill("dejavu sans m");
    await picker.getByRole("option", { name: "DejaVu Sans Mono" }).waitFor();
    await field.press("ArrowDown");
    await field.press("ArrowUp");
    await field.press("Enter");
    await field.waitFor({ state: "detached" });
    await picker.getByRole("button", { name: /DejaVu Sans Mono/ }).waitFor();
    const stored = await page.evaluate(() => document.documentElement.style.getPropertyValue("--mono"));
    assert.match(stored, /^"DejaVu Sans Mono"/);

    await picker.getByRole("button", { name: /Installed/ }).click();
    await field.press("Escape"); // empty search: closes the drop-down
    await field.waitFor({ state: "detached" });
    assert.equal(await dialog.count(), 1, "the settings stay open");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
  });
});

describe("a plain browser tab", () => {
  it("offers the export as a download, since it has no save dialog", async () => {
    const plain = await startProgram(undefined, { testHooks: false });
    let tab;
    try {
      const own = makePack(join(plain.home, "Music", "Pack"));
      await indexLibrary(plain, own.root, own.total, 240000, { songsOnly: false });
      tab = await openPage(plain);
      const page = tab.page;
      page.setDefaultTimeout(10000);
      await select(page, "Beat Loop 03");
      await page.getByRole("button", { name: "Up one semitone" }).click();
      await page.locator(".preview-panel").getByText("+1 st").first().waitFor();
      const [download] = await Promise.all([page.waitForEvent("download", { timeout: 60000 }), keepMenu(page, "Export as a download")]);
      assert.equal(download.suggestedFilename(), "Beat Loop 03 (+1 st).wav");
      const saved = join(plain.home, "exported.wav");
      await download.saveAs(saved);
      assert.equal(readFileSync(saved).subarray(0, 4).toString(), "RIFF");
      assert.ok(!tab.sent.some((c) => c.cmd === "export_sample"), "no save dialog is asked for");
    } finally {
      await tab?.context.close();
      await plain.stop();
      cleanUp(plain.home);
    }
  });
});

describe("once the program has quit", () => {
  it("says so in the toast of a failed call, not the browser's fetch error", async () => {
    const page = view.page;
    await search(page).fill("");
    await rows(page).first().waitFor();
    await program.stop();
    await page.locator(".preview-panel .star").first().click();
    await toastText("Brimloft Rururazer has quit").waitFor();
    assert.equal(await toastText("Failed to fetch").count(), 0);
  });
});
