// The program as a plain --serve run, used as a person without a display would: folders
// chosen in the page's own folder browser, a reload and a second tab, no test routes,
// Close that asks first, a restart the page survives, and stop signals that end the
// program through its exit steps after threads came and went.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { cleanUp, openPage, startProgram, startPulse, tempHome, waitFor } from "./harness.mjs";
import { indexLibrary, makeLibrary } from "./library.mjs";

const sentOf = (view, cmd) => view.sent.filter((c) => c.cmd === cmd);

describe("a plain --serve run in a browser", () => {
  let program;
  let view;
  let library;

  before(async () => {
    const home = tempHome();
    library = makeLibrary(join(home, "Music", "Library"), { perKind: 3, variants: 1 });
    program = await startProgram(home, { testHooks: false });
    view = await openPage(program);
    view.page.setDefaultTimeout(10000);
  });

  after(async () => {
    await view?.context.close();
    await program?.stop();
    if (program) cleanUp(program.home);
  });

  it("prints the address to open and has no test routes", async () => {
    await waitFor(() => program.stdout().includes("\n"), "the printed address");
    assert.equal(program.stdout().trim(), `Open this address in your browser: ${program.address}`);
    const auth = { Authorization: `Bearer ${new URL(program.address).hash.slice(3)}` };
    assert.equal((await fetch(`${program.origin}/__test/calls`, { headers: auth })).status, 404);
    assert.equal((await fetch(`${program.origin}/__test/dialog`, { method: "POST", headers: auth, body: "null" })).status, 404);
    // Only the event stream takes the token in its address.
    const query = await fetch(`${program.origin}/ipc?t=${auth.Authorization.slice(7)}`, { method: "POST", body: JSON.stringify({ cmd: "list_sources" }) });
    assert.equal(query.status, 401);
  });

  it("adds folders chosen in the page's folder browser: a typed path, ticked subfolders", async () => {
    const page = view.page;
    await page.getByRole("button", { name: "Choose folders…" }).click();
    const browser = page.getByRole("dialog", { name: "Add sample folders" });
    await browser.waitFor();
    // It starts at the home folder.
    assert.equal(await browser.getByRole("textbox", { name: "Folder path" }).inputValue(), program.home);
    await browser.getByRole("listitem").filter({ hasText: "Music" }).waitFor();
    const field = browser.getByRole("textbox", { name: "Folder path" });
    await field.fill(`  ${library.root}/ `);
    await field.press("Enter");
    await browser.getByRole("checkbox", { name: "Night Pack" }).waitFor();
    assert.deepEqual(await browser.getByRole("listitem").allTextContents(), ["Deep Pack", "Night Pack", "Sun Pack"]);
    await browser.getByRole("checkbox", { name: "Night Pack" }).check();
    await browser.getByRole("checkbox", { name: "Sun Pack" }).check();
    // Opening a folder keeps what was ticked elsewhere.
    await browser.getByRole("button", { name: "Open Deep Pack" }).click();
    await browser.getByRole("checkbox", { name: "Drums" }).waitFor();
    await browser.getByRole("button", { name: "Up one folder" }).click();
    await browser.getByRole("checkbox", { name: "Night Pack" }).waitFor();
    assert.equal(await browser.getByRole("checkbox", { name: "Night Pack" }).isChecked(), true);
    await browser.getByRole("button", { name: "Choose 2 folders" }).click();
    await browser.waitFor({ state: "detached" });

    const night = join(library.root, "Night Pack");
    const sun = join(library.root, "Sun Pack");
    const dialog = page.getByRole("dialog", { name: "Add to your library" });
    await dialog.waitFor();
    await dialog.getByRole("checkbox", { name: "Bass" }).first().uncheck();
    await dialog.getByRole("button", { name: "Add 2 folders" }).click();
    await waitFor(() => sentOf(view, "add_sources").length > 0, "add_sources");
    assert.deepEqual(sentOf(view, "add_sources").at(-1).args, { paths: [night, sun], exclude: { [night]: ["Bass"], [sun]: [] } });
    // The call is sent; its answer may still be on the way on a slow machine.
    const sources = await waitFor(async () => {
      const listed = await program.ipc("list_sources");
      return listed.ok && listed.value.length >= 2 && listed;
    }, "the two sources");
    assert.deepEqual(sources.value.map((s) => [s.path, s.excluded]).sort(), [
      [night, ["Bass"]],
      [sun, []],
    ]);
    await page.locator(".sidebar").getByText("Night Pack").first().waitFor();
  });

  it("offers a dragged sample as a download", async () => {
    const page = view.page;
    const row = page.locator("[data-testid='sample-list'] [data-sample-row]").first();
    await row.waitFor({ timeout: 60000 });
    const name = await row.locator(".row-name > .ellipsis:first-child").first().evaluate((e) => e.firstChild.textContent);
    const [download] = await Promise.all([page.waitForEvent("download"), row.dragTo(page.locator(".sidebar"))]);
    assert.equal(download.suggestedFilename(), `${name}.wav`);
    assert.ok(library.files.some((f) => f.path.endsWith(`/${name}.wav`)));
  });

  it("keeps working after a reload and in a second tab; a page without the token says what to do", async () => {
    const page = view.page;
    const before = view.sent.length;
    await page.reload();
    await waitFor(() => view.sent.slice(before).some((c) => c.cmd === "list_sources"), "list_sources after the reload");
    await page.locator(".sidebar").getByText("Night Pack").first().waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal(new URL(page.url()).hash, "");

    const second = await view.context.newPage();
    await second.goto(program.address);
    await second.locator(".sidebar").getByText("Sun Pack").first().waitFor();
    await second.close();

    const stranger = await view.context.newPage();
    await stranger.goto(`${program.origin}/`);
    const alert = stranger.getByRole("alert");
    await alert.waitFor();
    assert.match(await alert.textContent(), /no longer valid.*Open this address in your browser/);
    await stranger.close();
  });

  it("answers what a browser cannot do with a sentence: no window buttons but Close, no mini player", async () => {
    const page = view.page;
    assert.equal(await page.getByRole("button", { name: "Minimize" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Maximize" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Switch to the mini player" }).count(), 0);
    const minimize = await program.ipc("plugin:window|minimize", { label: "main" });
    assert.equal(minimize.ok, false);
    assert.ok(minimize.error.length > 0);
    // Without a desktop session "Show in folder" says where the file is.
    const reveal = await program.ipc("plugin:opener|reveal_item_in_dir", { paths: [library.files[0].path] });
    assert.equal(reveal.ok, false);
    assert.ok(reveal.error.includes(library.files[0].path), reveal.error);
  });

  it("scales the page itself", async () => {
    const page = view.page;
    const width = () => page.locator(".titlebar").evaluate((e) => e.getBoundingClientRect().height);
    const plain = await width();
    await page.locator("body").click({ position: { x: 600, y: 500 } });
    await page.keyboard.press("Control+Equal");
    await waitFor(async () => Math.abs((await width()) - plain * 1.1) < 0.5, "the bar 1.1 times as high");
    await page.keyboard.press("Control+Digit0");
    await waitFor(async () => Math.abs((await width()) - plain) < 0.5, "the bar as high as before");
  });

  it("restarts on the same address, and the page keeps its token", async () => {
    const restarted = await program.ipc("plugin:process|restart");
    assert.equal(restarted.ok, true);
    await waitFor(async () => {
      try {
        return (await program.ipc("list_sources")).value?.length === 2;
      } catch {
        return false;
      }
    }, "the program to answer again", 30000);
    assert.equal(program.exitCode(), null);
    const before = view.sent.length;
    await view.page.reload();
    await waitFor(() => view.sent.slice(before).some((c) => c.cmd === "list_sources"), "list_sources after the restart");
    await view.page.locator(".sidebar").getByText("Night Pack").first().waitFor();
  });

  it("asks before Close ends the program, then says it has quit", async () => {
    const page = view.page;
    await page.getByRole("button", { name: "Close" }).click();
    const ask = page.getByRole("alertdialog", { name: "Quit Brimloft Rururazer?" });
    await ask.waitFor();
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });
    assert.equal((await program.ipc("list_sources")).ok, true);
    await page.getByRole("button", { name: "Close" }).click();
    await ask.getByRole("button", { name: "Quit" }).click();
    await waitFor(() => program.exitCode() !== null, "the program to end", 20000);
    assert.equal(program.exitCode(), 0);
    await page.getByText("Brimloft Rururazer has quit. You can close this tab.").waitFor();
  });
});

// A new start of the program comes back on the same address with the same token, so a
// bookmark still works and the browser still has what the page stored for that address.
describe("the address across starts", () => {
  let home;

  before(() => {
    home = tempHome();
  });

  after(() => {
    if (home) cleanUp(home);
  });

  it("keeps the address and the page's stored preferences", async () => {
    const first = await startProgram(home, { testHooks: false });
    let view = await openPage(first);
    try {
      const field = view.page.getByRole("textbox", { name: "Project tempo in BPM" });
      await field.click();
      await field.fill("97");
      await field.press("Enter");
      await waitFor(async () => (await view.page.evaluate(() => localStorage.getItem("vesk-project")))?.includes('"bpm":97'), "the tempo stored");
    } finally {
      await view.context.close();
      await first.stop();
    }
    assert.equal(first.exitCode(), 0, first.stderr());

    rmSync(join(home, "address"), { force: true });
    const second = await startProgram(home, { testHooks: false });
    try {
      assert.equal(second.address, first.address);
      await waitFor(() => second.stdout().includes("\n"), "the printed address");
      assert.equal(second.stdout().trim(), `Open this address in your browser: ${first.address}`);
      view = await openPage(second);
      const field = view.page.getByRole("textbox", { name: "Project tempo in BPM" });
      await waitFor(async () => (await field.inputValue()) === "97.00", "the stored tempo in the page");
    } finally {
      await view.context.close();
      await second.stop();
    }
  });
});

// Stop signals after the indexer's and the player's threads have started and ended: the
// program ends with code 0 through its exit steps, and the library opens again.
describe("stop signals", () => {
  let pulse;
  let home;
  let library;

  before(async () => {
    home = tempHome();
    pulse = await startPulse(home);
    assert.ok(pulse.server, `the player needs a sound server: ${pulse.why}`);
    library = makeLibrary(join(home, "Music", "Library"), { perKind: 1, variants: 1 });
  });

  after(async () => {
    await pulse?.stop?.();
    if (home) cleanUp(home);
  });

  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    it(`${signal} ends the program with code 0 through its exit steps`, async () => {
      rmSync(join(home, "address"), { force: true }); // the last start's address
      const program = await startProgram(home, { pulseServer: pulse.server, testHooks: false });
      try {
        if (signal === "SIGTERM") {
          await indexLibrary(program, library.root, library.total);
        } else {
          const sources = await program.ipc("list_sources");
          assert.equal(sources.value.length, 1);
          await program.ipc("rescan_source", { id: sources.value[0].id });
        }
        const shots = await program.ipc("query_samples", {
          request: { filters: { text: "kick_oneshot" }, sort: "name", desc: false, seed: 1, offset: 0, limit: 1 },
        });
        assert.ok(shots.ok && shots.value.rows.length === 1, JSON.stringify(shots));
        const played = await program.ipc("play", { id: shots.value.rows[0].id, start: null, looping: false, params: {} });
        assert.equal(played.ok, true, played.error);
        await new Promise((r) => setTimeout(r, 1500));
        await program.ipc("stop");
        await waitFor(async () => !(await program.ipc("index_progress")).value.scanning, "the scan to end", 60000);
        program.signal(signal);
        await waitFor(() => program.exitCode() !== null, `the program to end on ${signal}`, 20000);
        assert.equal(program.exitCode(), 0, program.stderr());
      } finally {
        await program.stop();
      }
    });
  }
});
