// The page against the real program (browser host): start-up, toasts, layouts, the
// prompt and the menu, and folders dropped on the window.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { cleanUp, openPage, startProgram, waitFor } from "./harness.mjs";

let program;
let view;

before(async () => {
  program = await startProgram();
  view = await openPage(program);
});

after(async () => {
  await view?.context.close();
  await program?.stop();
  if (program) cleanUp(program.home);
});

const names = () => view.sent.map((c) => c.cmd);
const sentOf = (cmd) => view.sent.filter((c) => c.cmd === cmd);

describe("the page against the program", () => {
  it("asks for its start-up calls in order, then the facets", async () => {
    await waitFor(() => sentOf("get_facets").length > 0, "get_facets");
    const order = [
      "list_sources",
      "list_collections",
      "library_stats",
      "index_progress",
      "drag_icon",
      "set_volume",
      "set_midi_voice",
      "midi_outputs",
      "midi_inputs",
      "query_samples",
      "set_click",
      "list_takes",
      "record_settings",
    ];
    const seen = names().filter((n) => order.includes(n));
    assert.deepEqual(seen.slice(0, order.length), order);
    assert.deepEqual(sentOf("library_stats")[0].args, { songsOnly: false });  // samples mode at first
    assert.deepEqual(sentOf("set_volume")[0].args, { volume: 0.8 });
    assert.deepEqual(sentOf("set_midi_voice")[0].args, { preset: "keys" });
    assert.deepEqual(sentOf("set_click")[0].args, { on: false });
    // The scale goes out once the host has said what it offers, a round trip the facets'
    // timer does not wait for: on a busy machine it may come after them.
    await waitFor(() => sentOf("set_ui_scale").length > 0, "set_ui_scale");
    assert.deepEqual(sentOf("set_ui_scale")[0].args, { scale: 1 });
    const q = sentOf("query_samples")[0];
    assert.deepEqual(q.args.request, {
      filters: { ...q.args.request.filters },
      sort: "relevance",
      desc: false,
      seed: 1,
      offset: 0,
      limit: 100,
    });
    assert.equal(q.args.request.filters.songsOnly, false);
    // The facets follow the first query, once (their pause is timed in the unit tests).
    assert.ok(names().indexOf("get_facets") > names().indexOf("query_samples"));
    assert.equal(sentOf("get_facets").length, 1);
    assert.equal(await view.page.title(), "Brimloft Rururazer");
    assert.deepEqual(view.errors.filter((e) => /Content Security Policy|Refused/.test(e)), []);
  });

  it("shows a failing command's sentence in a toast and keeps the layout", async () => {
    const page = view.page;
    // The program answers this call with a refusal here, on the page's real transport.
    const sentence = "The window can't change its size right now";
    const refuse = async (route) => {
      const body = JSON.parse(route.request().postData() ?? "{}");
      if (body.cmd !== "set_window_mode") return route.continue();
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: false, error: sentence }) });
    };
    await page.route("**/ipc", refuse);
    await page.getByRole("button", { name: "Switch to the mini player" }).click();
    const toast = page.getByTestId("toast").filter({ hasText: sentence });
    await toast.waitFor({ timeout: 5000 });
    assert.equal(await toast.locator(".toast-icon").count(), 1);
    await page.getByRole("button", { name: "Back to the full window" }).waitFor();
    await page.unroute("**/ipc", refuse);
    await toast.getByRole("button", { name: "Dismiss" }).click();
    await toast.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Back to the full window" }).click();
    await page.locator(".titlebar").waitFor();
  });

  it("answers a dropped path that is no folder as the backend does", async () => {
    const nowhere = join(program.home, "no such folder");
    const answer = await program.ipc("add_sources", { paths: [nowhere], exclude: {} });
    const text = answer.ok ? "Those folders are already in your library" : answer.error;
    await program.emit("window:drop", { type: "drop", paths: [nowhere], position: { x: 700, y: 400 } });
    await view.page.getByTestId("toast").filter({ hasText: text }).waitFor({ timeout: 5000 });
  });

  it("takes folders dropped on the window into the add flow", async () => {
    const folder = join(program.home, "Music", "Drops");
    mkdirSync(join(folder, "Kicks"), { recursive: true });
    await program.emit("window:drop", { type: "enter", paths: [folder], position: { x: 700, y: 400 } });
    await view.page.getByText("Drop folders to add them to your library").waitFor();
    await program.emit("window:drop", { type: "drop", paths: [folder], position: { x: 700, y: 400 } });
    await view.page.getByTestId("drop-overlay").waitFor({ state: "detached" });
    await waitFor(() => sentOf("folder_candidates").length > 0, "folder_candidates");
    assert.deepEqual(sentOf("folder_candidates").at(-1).args, { paths: [folder] });
    const candidates = await program.ipc("folder_candidates", { paths: [folder] });
    if (candidates.ok && candidates.value.some((c) => c.subfolders.length > 0)) {
      const dialog = view.page.getByRole("dialog", { name: "Add to your library" });
      await dialog.waitFor();
      await dialog.getByRole("checkbox", { name: "Kicks" }).uncheck();
      await dialog.getByRole("button", { name: "Add folder" }).click();
      await waitFor(() => sentOf("add_sources").some((c) => c.args.paths[0] === folder), "add_sources");
      assert.deepEqual(sentOf("add_sources").at(-1).args, { paths: [folder], exclude: { [folder]: ["Kicks"] } });
    } else {
      await waitFor(() => sentOf("add_sources").some((c) => c.args.paths[0] === folder), "add_sources");
      assert.deepEqual(sentOf("add_sources").at(-1).args, { paths: [folder], exclude: {} });
    }
  });

  it("switches to the mini player and back, and draws the window buttons", async () => {
    const page = view.page;
    await page.getByRole("button", { name: "Minimize" }).click();
    let calls = [];
    for (let i = 0; i < 100 && !JSON.stringify(calls).includes("minimize"); i++) {
      calls = await program.desktopCalls();
      await new Promise((r) => setTimeout(r, 30));
    }
    assert.ok(JSON.stringify(calls).includes("minimize"), `no minimize among ${JSON.stringify(calls)}`);
    await page.getByRole("button", { name: "Switch to the mini player" }).click();
    await page.getByRole("button", { name: "Back to the full window" }).waitFor();
    assert.equal(await page.locator(".titlebar").count(), 0);
    assert.deepEqual(sentOf("set_window_mode").at(-1).args, { mini: true, onTop: true });
    const onTop = page.getByRole("button", { name: "On top" });
    assert.equal(await onTop.getAttribute("title"), "Staying on top of other windows");
    await onTop.click();
    assert.deepEqual(sentOf("set_window_mode").at(-1).args, { mini: true, onTop: false });
    assert.equal(await onTop.getAttribute("title"), "Keep this window on top of other apps");
    await page.getByRole("button", { name: "Back to the full window" }).click();
    await page.locator(".titlebar").waitFor();
    assert.deepEqual(sentOf("set_window_mode").at(-1).args, { mini: false, onTop: false });
  });

  it("keeps the interface scale across a reload", async () => {
    const page = view.page;
    await page.locator("body").click({ position: { x: 600, y: 500 } });
    await page.keyboard.press("Control+Equal");
    await waitFor(() => sentOf("set_ui_scale").some((c) => c.args.scale === 1.1), "set_ui_scale 1.1");
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("vesk-prefs")));
    assert.equal(stored.version, 0);
    assert.equal(stored.state.uiScale, 1.1);
    assert.equal(stored.state.miniOnTop, false);
    const before = view.sent.length;
    // The token lives only in the page's memory: a new start of the page needs the address again.
    await page.goto("about:blank");
    await page.goto(program.address);
    await waitFor(() => view.sent.slice(before).some((c) => c.cmd === "set_ui_scale"), "set_ui_scale after reload");
    assert.deepEqual(view.sent.slice(before).find((c) => c.cmd === "set_ui_scale").args, { scale: 1.1 });
    await page.keyboard.press("Control+Digit0");
    await waitFor(() => sentOf("set_ui_scale").at(-1).args.scale === 1, "set_ui_scale 1");
  });

  it("names a new collection in the prompt and opens its menu", async () => {
    const page = view.page;
    await page.getByRole("button", { name: "New collection…" }).click();
    const prompt = page.getByRole("dialog", { name: "New collection" });
    await prompt.waitFor();
    const field = prompt.getByRole("textbox");
    assert.equal(await field.getAttribute("placeholder"), "e.g. Go-to kicks");
    assert.equal(await prompt.getByRole("button", { name: "Create" }).isDisabled(), true);
    await field.fill("  Go-to kicks ");
    await field.press("Enter");
    await prompt.waitFor({ state: "detached" });
    await waitFor(() => sentOf("create_collection").length > 0, "create_collection");
    assert.deepEqual(sentOf("create_collection")[0].args, { name: "Go-to kicks", color: "#D9A441" });
    // The program keeps it.
    let listed;
    await waitFor(async () => {
      listed = await program.ipc("list_collections");
      return listed.ok && listed.value.length > 0;
    }, "the collection in list_collections");
    assert.deepEqual(listed.value.map((c) => [c.name, c.color, c.count]), [["Go-to kicks", "#D9A441", 0]]);
    const row = page.locator("[data-collection-name='Go-to kicks']");
    await row.waitFor();
    await row.click({ button: "right" });
    const menu = page.getByRole("menu").first();
    await menu.waitFor();
    const labels = await menu.getByRole("menuitem").allTextContents();
    assert.deepEqual(labels, ["Rename…", "Color", "Delete collection"]);
    await menu.getByRole("menuitem", { name: "Color" }).hover();
    const colours = page.getByRole("menu").nth(1);
    await colours.waitFor();
    assert.deepEqual(await colours.getByRole("menuitem").allTextContents(), ["Amber", "Blue", "Violet", "Green", "Coral", "Grey"]);
    await menu.getByRole("menuitem", { name: "Rename…" }).click();
    const rename = page.getByRole("dialog", { name: "Rename collection" });
    await rename.waitFor();
    assert.equal(await rename.getByRole("textbox").inputValue(), "Go-to kicks");
    await rename.getByRole("textbox").press("Escape");
    await rename.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("menu").count(), 0);
  });
});
