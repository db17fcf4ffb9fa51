// What the page states is so, in a plain browser tab against the real program on a sample
// pack: a narrow window still shows each sample's tempo and key, a search placeholder
// clear of its badge and a search box wide enough to read, Settings offer only what can
// take effect in a tab, a rename pattern typed as its Number chip reads numbers the
// files, and a search the program can no longer answer shows no count over an empty list.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { cleanUp, openPage, shotPath, startProgram, waitFor } from "./harness.mjs";
import { indexLibrary } from "./library.mjs";
import { makePack } from "./pack.mjs";

let program;
let view;

const shot = (page, name) => page.screenshot({ path: shotPath(name) });

before(async () => {
  program = await startProgram(undefined, { testHooks: false });
  const pack = makePack(join(program.home, "Music", "Pack"));
  await indexLibrary(program, pack.root, pack.total, 240000, { songsOnly: false });
  view = await openPage(program);
  view.page.setDefaultTimeout(10000);
  // The what's-new card floats over the list until it is put away.
  const later = view.page.getByRole("button", { name: "Later" });
  await view.page.locator("[data-testid='sample-list'] [data-sample-row]").first().waitFor();
  if (await later.count()) await later.click();
});

after(async () => {
  await view?.context.close();
  await program?.stop();
  if (program) cleanUp(program.home);
});

const rows = (page = view.page) => page.locator("[data-testid='sample-list'] [data-sample-row]");
const search = (page = view.page) => page.locator(".titlebar .search-field input");
const header = (name, page = view.page) => page.locator(".list-header").getByRole("button", { name, exact: true });

describe("a narrow window", () => {
  it("shows tempo and key without scrolling sideways at 800×560, the waveform giving way", async () => {
    const page = view.page;
    await search(page).fill("Groove");
    await waitFor(async () => (await rows(page).count()) === 5, "the five grooves");
    // A wide window keeps the waveform, and tempo and key after it.
    const list = page.getByTestId("sample-list");
    await page.locator(".list-header [data-column='waveform']").waitFor();
    await shot(page, "wide-list-1380x880.png");
    await page.setViewportSize({ width: 800, height: 560 });
    try {
      await page.locator(".list-header [data-column='waveform']").waitFor({ state: "detached" });
      const box = await list.boundingBox();
      const columns = await list.locator(".list-header").evaluate((el) => {
        const choose = el.querySelector(".choose-columns").getBoundingClientRect();
        return { choose: choose.left, cells: [...el.querySelectorAll("[data-column]")].map((c) => [c.dataset.column, c.getBoundingClientRect().left, c.getBoundingClientRect().right]) };
      });
      const byId = Object.fromEntries(columns.cells.map(([id, left, right]) => [id, { left, right }]));
      for (const id of ["bpm", "key"]) {
        assert.ok(byId[id], `the ${id} column shows: ${JSON.stringify(columns)}`);
        assert.ok(byId[id].left >= box.x && byId[id].right <= columns.choose, `the ${id} column is in view: ${JSON.stringify({ box, columns })}`);
      }
      assert.equal(await list.evaluate((el) => el.scrollLeft), 0);
      // Each row's tempo and key are in view too.
      const first = rows(page).first();
      await first.locator("[data-column='bpm']").filter({ hasText: /\d/ }).waitFor();
      const bpm = await first.locator("[data-column='bpm']").boundingBox();
      const key = await first.locator("[data-column='key']").boundingBox();
      assert.ok(bpm.x + bpm.width <= box.x + box.width && key.x + key.width <= box.x + box.width, JSON.stringify({ bpm, key, box }));
      await shot(page, "narrow-list-800x560.png");
    } finally {
      await page.setViewportSize({ width: 1380, height: 880 });
    }
  });

  it("ends the search placeholder before its key badge, wide and narrow", async () => {
    const page = view.page;
    await search(page).fill("");
    await search(page).blur();
    for (const width of [1380, 800]) {
      await page.setViewportSize({ width, height: 560 });
      const field = page.locator(".titlebar .search-field");
      const [input, badge] = await Promise.all([field.locator("input").boundingBox(), field.locator("kbd").boundingBox()]);
      const padding = await field.locator("input").evaluate((el) => parseFloat(getComputedStyle(el).paddingRight));
      assert.ok(input.x + input.width - padding <= badge.x, `the text ends at ${input.x + input.width - padding}, the badge starts at ${badge.x} (${width} px)`);
      await page.locator(".titlebar").screenshot({ path: shotPath(`search-placeholder-${width}.png`) });
    }
    await page.setViewportSize({ width: 1380, height: 880 });
  });
});

describe("the search box in a narrow window", () => {
  it("keeps what was typed readable at 800 px, focused or not, with the title bar's controls in view", async () => {
    const page = view.page;
    await page.setViewportSize({ width: 800, height: 560 });
    try {
      const input = search(page);
      const typed = "dusty kick bpm:120";
      await input.fill(typed);
      const measure = () =>
        input.evaluate((el) => {
          const bar = el.closest(".titlebar");
          const settings = bar.querySelector("button[aria-label='Settings']").getBoundingClientRect();
          return { width: el.clientWidth, text: el.scrollWidth, barOverflow: bar.scrollWidth - bar.clientWidth, settingsRight: settings.right };
        });
      for (const focused of [true, false]) {
        if (focused) await input.focus();
        else await input.blur();
        const m = await measure();
        const state = `${focused ? "focused" : "not focused"}: ${JSON.stringify(m)}`;
        assert.ok(m.text <= m.width, `"${typed}" fits the box, ${state}`);
        assert.ok(m.width >= 150, `the box is wide enough to read, ${state}`);
        assert.ok(m.barOverflow <= 0 && m.settingsRight <= 800, `the title bar's controls stay in view, ${state}`);
      }
      await page.locator(".titlebar").screenshot({ path: shotPath("search-typed-800.png") });
      await input.fill("");
      await page.locator(".titlebar").screenshot({ path: shotPath("search-empty-800.png") });
    } finally {
      await page.setViewportSize({ width: 1380, height: 880 });
    }
  });
});

describe("settings in a browser tab", () => {
  it("offer no mini player setting and no automatic update check in a build that cannot look for updates", async () => {
    const page = view.page;
    const features = await program.ipc("plugin:app|host_features");
    assert.equal(features.ok, true);
    assert.equal(features.value.windowControls, false);
    assert.equal(features.value.updates, false);
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.waitFor();
    await dialog.getByText("Play on select", { exact: true }).waitFor();
    assert.equal(await dialog.getByText("Mini player stays on top").count(), 0);
    assert.equal(await dialog.getByRole("switch", { name: "Check automatically" }).count(), 0);
    await dialog.getByText("Updates aren't set up for this build of Brimloft Rururazer, so it can't look for a new version.").waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Check for updates" }).isDisabled(), true);
    await dialog.getByRole("heading", { name: "Updates" }).scrollIntoViewIfNeeded();
    await shot(page, "settings-updates-tab.png");
    await dialog.getByRole("heading", { name: "Playback" }).scrollIntoViewIfNeeded();
    await shot(page, "settings-playback-tab.png");
    await dialog.getByRole("button", { name: "Close settings" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  it("say from the start that shortcuts from anywhere aren't available, offering no recorder", async () => {
    const page = view.page;
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.waitFor();
    const note = dialog.getByText("Shortcuts from anywhere aren't available in a browser tab.");
    await note.waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Set a shortcut" }).count(), 0);
    assert.equal(await dialog.getByRole("button", { name: "Remove the shortcut" }).count(), 0);
    await note.scrollIntoViewIfNeeded();
    await shot(page, "settings-recording-tab.png");
    await dialog.getByRole("button", { name: "Close settings" }).click();
    await dialog.waitFor({ state: "detached" });
  });
});

describe("renaming by the Number chip's word", () => {
  it("numbers the files of a pattern typed with {number}, with no clash", async () => {
    const page = view.page;
    await search(page).fill("Kick 0");
    await waitFor(async () => (await rows(page).count()) === 6, "six kicks");
    await rows(page).nth(0).locator(".row-name").click();
    await rows(page).nth(2).locator(".row-name").click({ modifiers: ["Shift"] });
    await page.getByRole("toolbar", { name: "3 samples selected" }).getByRole("button", { name: "Rename…" }).click();
    const dialog = page.getByRole("dialog", { name: "Rename 3 files" });
    await dialog.waitFor();
    await dialog.getByRole("textbox", { name: "New name pattern" }).fill("Kick {number}");
    for (const n of ["Kick 1.wav", "Kick 2.wav", "Kick 3.wav"]) await dialog.getByText(n, { exact: true }).waitFor();
    assert.equal(await dialog.getByText("Same name as another file here").count(), 0);
    assert.equal(await dialog.getByRole("button", { name: "Number", exact: true }).getAttribute("aria-pressed"), "true");
    await dialog.getByRole("button", { name: "Rename 3 files" }).waitFor();
    await shot(page, "rename-number-word.png");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
  });
});

// Last: the program stops here.
describe("once the program has stopped", () => {
  it("shows no count over the emptied list of a search it could not answer", async () => {
    const page = view.page;
    await search(page).fill("Groove");
    await waitFor(async () => (await rows(page).count()) === 5, "the five grooves");
    await page.locator(".result-count").filter({ hasText: "5 results" }).waitFor();
    await program.stop();
    await search(page).fill("Groove 01");
    await page.getByTestId("toast").filter({ hasText: "Brimloft Rururazer has quit" }).waitFor();
    const list = page.getByTestId("sample-list");
    await list.getByRole("alert").filter({ hasText: "Couldn't load the samples" }).waitFor();
    await list.getByText("Brimloft Rururazer has quit, so this page can't reach it.", { exact: false }).waitFor();
    assert.equal(await page.locator(".result-count").count(), 0, "no count over the failed search");
    assert.equal(await rows(page).count(), 0);
    await shot(page, "failed-search.png");
  });
});
