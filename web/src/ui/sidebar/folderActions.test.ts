import { describe, expect, it, vi } from "vitest";
import type { Source, SubDir } from "../../api/types";
import type { MenuEntry, MenuItem } from "../../stores/menu";

type Handlers = Record<string, (a: Record<string, unknown>) => unknown>;

const drums: Source = { id: 1, path: "/lib", name: "Library", online: true, count: 40, excluded: [] };
const kicks: SubDir = { dir: "Drums/Kicks", name: "Kicks", count: 1234, hasChildren: true };

async function load(handlers: Handlers = {}) {
  vi.resetModules();
  const fake = await import("../../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost({
    list_sources: () => [drums],
    list_collections: () => [],
    library_stats: () => ({ total: 40, favorites: 0, recentlyAdded: 0 }),
    list_dirs: () => [],
    query_samples: () => ({ total: 0, offset: 0, rows: [] }),
    get_facets: () => ({}),
    set_dir_excluded: () => null,
    delete_collection: () => null,
    ...handlers,
  });
  const actions = await import("./folderActions");
  const collections = await import("./collectionActions");
  const { useBrowser } = await import("../../stores/browser");
  const { useLibrary } = await import("../../stores/library");
  const { useConfirm } = await import("../../stores/dialogs");
  const { useToasts } = await import("../../stores/toasts");
  const messages = () => useToasts.getState().toasts.map((t) => `${t.tone}: ${t.message}`);
  return { host, actions, collections, useBrowser, useLibrary, useConfirm, messages };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};
const entry = (items: MenuItem[], label: string) => items.find((i): i is MenuEntry => typeof i === "object" && i.label === label);

describe("excluding a folder", () => {
  it.each([
    ["a folder below it", "Drums/Kicks/808", "Drums"],
    ["the folder itself", "Drums/Kicks", "Drums"],
    ["a folder with a longer name", "Drums/Kicks2", null],
    ["another folder", "Bass", null],
  ])("while viewing %s", async (_name, viewed, movedTo) => {
    const m = await load();
    m.useBrowser.getState().setView({ type: "folder", sourceId: 1, dir: viewed });
    await flush();
    const queriesBefore = m.host.names().filter((n) => n === "query_samples").length;
    m.useLibrary.setState({ expanded: { "1:Drums": true, "1:Drums/Kicks": true, "1:Drums/Kicks/808": true } });
    m.actions.askExclude(drums, kicks);
    const ask = m.useConfirm.getState().request!;
    expect(ask.title).toBe("Exclude “Kicks”?");
    expect(ask.body).toMatch(/^Its 1,234 samples leave your library/);
    expect(ask).toMatchObject({ confirm: "Exclude", danger: true });
    ask.onConfirm();
    await flush();
    expect(m.host.calls.find((c) => c.cmd === "set_dir_excluded")!.args).toEqual({ sourceId: 1, dir: "Drums/Kicks", excluded: true });
    expect(m.useBrowser.getState().view).toEqual({ type: "folder", sourceId: 1, dir: movedTo ?? viewed });
    expect(m.host.names().filter((n) => n === "query_samples").length).toBeGreaterThan(queriesBefore);
    expect(Object.keys(m.useLibrary.getState().expanded)).toEqual(["1:Drums"]);
    expect(m.messages()).toEqual(["info: “Kicks” is excluded. Right-click “Library” to include it again."]);
  });

  it("a top folder moves the view to the source root; one sample is singular", async () => {
    const m = await load();
    m.useBrowser.getState().setView({ type: "folder", sourceId: 1, dir: "Drums/Kicks" });
    await m.actions.excludeFolder(drums, { ...kicks, dir: "Drums", name: "Drums" });
    expect(m.useBrowser.getState().view).toEqual({ type: "folder", sourceId: 1, dir: "" });
    expect(m.actions.excludeConfirmText(1)).toMatch(/^Its 1 sample leaves your library/);
  });

  it("a refused exclusion shows the error and changes nothing else", async () => {
    const m = await load({
      set_dir_excluded: () => {
        throw "The folder is not in the library";
      },
    });
    m.useBrowser.getState().setView({ type: "folder", sourceId: 1, dir: "Drums/Kicks" });
    await m.actions.excludeFolder(drums, kicks);
    expect(m.useBrowser.getState().view).toEqual({ type: "folder", sourceId: 1, dir: "Drums/Kicks" });
    expect(m.host.names()).not.toContain("list_sources");
    expect(m.messages()).toEqual(["error: The folder is not in the library"]);
  });

  it("including a folder again names its last segment", async () => {
    const m = await load();
    await m.actions.includeFolder(1, "Drums/Kicks");
    expect(m.host.calls.find((c) => c.cmd === "set_dir_excluded")!.args).toEqual({ sourceId: 1, dir: "Drums/Kicks", excluded: false });
    expect(m.messages()).toEqual(["info: Indexing “Kicks” again"]);
  });
});

describe("folder tree", () => {
  it("Alt on an open folder's arrow closes it and everything inside; reopening shows its children closed", async () => {
    const m = await load();
    const lib = m.useLibrary;
    for (const dir of ["", "Drums", "Drums/Kicks", "Bass"]) lib.getState().toggleExpanded(1, dir);
    lib.getState().toggleExpanded(1, "Drums", true);
    expect(Object.keys(lib.getState().expanded).sort()).toEqual(["1:", "1:Bass"]);
    lib.getState().toggleExpanded(1, "Drums");
    expect(Object.keys(lib.getState().expanded).sort()).toEqual(["1:", "1:Bass", "1:Drums"]);
    // Without Alt, what was open inside stays open for the next time.
    lib.getState().toggleExpanded(1, "Drums/Kicks");
    lib.getState().toggleExpanded(1, "Drums");
    expect(Object.keys(lib.getState().expanded).sort()).toEqual(["1:", "1:Bass", "1:Drums/Kicks"]);
  });

  it("Collapse subfolders is there only with subfolders and disabled while nothing inside is open", async () => {
    const m = await load();
    const lib = m.useLibrary;
    const s2: Source = { ...drums, id: 2, excluded: ["Loops/Old"] };
    lib.setState({ dirs: { "1:": [kicks], "2:": [kicks] }, expanded: { "1:": true, "2:": true, "2:Drums": true } });
    expect(entry(m.actions.sourceMenu(drums), "Collapse subfolders")!.disabled).toBe(true);
    expect(entry(m.actions.sourceMenu(s2), "Collapse subfolders")!.disabled).toBe(false);
    expect(entry(m.actions.sourceMenu({ ...drums, id: 3 }), "Collapse subfolders")).toBeUndefined();
    expect(entry(m.actions.folderMenu(drums, { ...kicks, hasChildren: false }), "Collapse subfolders")).toBeUndefined();
    expect(entry(m.actions.sourceMenu(drums), "Include excluded folder")).toBeUndefined();
    expect(entry(m.actions.sourceMenu(s2), "Include excluded folder")!.submenu!.map((i) => (i as MenuEntry).label)).toEqual(["Loops/Old"]);
    entry(m.actions.sourceMenu(s2), "Collapse subfolders")!.onSelect!();
    expect(Object.keys(lib.getState().expanded).sort()).toEqual(["1:", "2:"]);
  });

  it("removing a source leaves a view of its folder for All samples and forgets its open folders", async () => {
    let sources = [drums];
    const m = await load({
      remove_source: () => {
        sources = [];
        return null;
      },
      list_sources: () => sources,
      list_dirs: () => {
        throw "No such source";
      },
    });
    m.useLibrary.setState({ expanded: { "1:": true, "1:Drums": true }, dirs: { "1:": [kicks] } });
    m.useBrowser.getState().setView({ type: "folder", sourceId: 1, dir: "Drums" });
    await m.actions.removeSource(drums);
    await flush();
    expect(m.host.calls.find((c) => c.cmd === "remove_source")!.args).toEqual({ id: 1 });
    expect(m.useBrowser.getState().view).toEqual({ type: "all" });
    expect(m.host.names()).not.toContain("list_dirs");
    expect(m.useLibrary.getState()).toMatchObject({ expanded: {}, dirs: {} });
    expect(m.messages()).toEqual([]);
  });
});

describe("collections", () => {
  const c = { id: 7, name: "Kicks", color: "#D9A441", count: 3 };

  it.each([
    ["the shown collection", 7, { type: "all" }],
    ["another collection", 8, { type: "collection", id: 8 }],
  ])("deleting while showing %s", async (_name, shown, after) => {
    const m = await load();
    m.useBrowser.getState().setView({ type: "collection", id: shown });
    await m.collections.deleteCollection(c);
    expect(m.host.names()).toContain("list_collections");
    expect(m.useBrowser.getState().view).toEqual(after);
  });

  it("a failed delete keeps the view and says why; a failed colour change says nothing", async () => {
    const fail = () => {
      throw "No such collection";
    };
    const m = await load({ delete_collection: fail, update_collection: fail });
    m.useBrowser.getState().setView({ type: "collection", id: 7 });
    await m.collections.deleteCollection(c);
    expect(m.useBrowser.getState().view).toEqual({ type: "collection", id: 7 });
    entry(entry(m.collections.collectionMenu(c), "Color")!.submenu!, "Blue")!.onSelect!();
    await flush();
    expect(m.host.calls.find((x) => x.cmd === "update_collection")!.args).toEqual({ id: 7, name: null, color: "#6FA3D8" });
    expect(m.host.names().filter((n) => n === "list_collections")).toEqual([]);
    expect(m.messages()).toEqual(["error: No such collection"]);
  });
});
