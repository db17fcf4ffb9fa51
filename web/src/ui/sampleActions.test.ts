import { afterEach, describe, expect, it, vi } from "vitest";

type Entry = { label: string; hint?: string; disabled?: boolean; checked?: boolean; color?: string; onSelect?: () => unknown; submenu?: unknown[] };
const labels = (items: unknown[]) => items.map((i) => (typeof i === "object" ? (i as Entry).label : "—"));
const find = (items: unknown[], label: string) => items.find((i) => typeof i === "object" && (i as Entry).label === label) as Entry;
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

async function load() {
  vi.resetModules();
  const fake = await import("../test/fakeHost");
  fake.installStorage();
  const collections = [
    { id: 5, name: "Drums", color: "#f00", count: 3 },
    { id: 6, name: "Keys", color: "#0f0", count: 0 },
  ];
  const host = fake.installFakeHost({
    list_collections: () => collections,
    remove_from_collection: () => null,
    add_to_collection: () => null,
    set_midi_kit: () => [],
    query_samples: () => ({ total: 0, offset: 0, rows: [] }),
    get_facets: () => ({}),
  });
  const actions = await import("./sampleActions");
  const { useBrowser } = await import("../stores/browser");
  const { useLibrary } = await import("../stores/library");
  const { usePlayer } = await import("../stores/player");
  const { useToasts } = await import("../stores/toasts");
  useLibrary.setState({ collections });
  return { host, fake, actions, useBrowser, useLibrary, usePlayer, useToasts, lastToast: () => useToasts.getState().toasts.at(-1)! };
}

afterEach(() => vi.unstubAllGlobals());

describe("the sample menu", () => {
  it.each([
    ["a one-shot in a collection", "oneshot", { type: "collection", id: 5 }, ["Use for MIDI drums", "Remove from this collection"], []],
    ["a loop in the library", "loop", { type: "all" }, [], ["Use for MIDI drums", "Remove from this collection"]],
    ["a MIDI file", "midi", { type: "favorites" }, [], ["Use for MIDI drums", "Remove from this collection"]],
  ])("for %s", async (_, kind, view, shown, hidden) => {
    const { actions, fake, useBrowser } = await load();
    useBrowser.setState({ view: view as never });
    const items = actions.sampleMenu(fake.sample(3, { kind }) as never, 0);
    for (const l of shown) expect(labels(items)).toContain(l);
    for (const l of hidden) expect(labels(items)).not.toContain(l);
    expect(find(items, "Find Similar").disabled).toBe(kind === "midi");
    expect(labels(items).slice(-2)).toEqual(["Show in folder", "Copy path"]);
  });

  it("says Pause while the row plays, and checks the collections a sample is in", async () => {
    const { actions, fake, usePlayer } = await load();
    const row = fake.sample(3) as never;
    usePlayer.setState({ id: 3, status: "playing" } as never);
    expect(labels(actions.sampleMenu(row, 0))[0]).toBe("Pause");
    usePlayer.setState({ status: "idle" } as never);
    expect(labels(actions.sampleMenu(row, 0))[0]).toBe("Play");
    const { collectionMenu } = await import("./sampleMenus");
    const menu = collectionMenu([3], [6]);
    expect(labels(menu)).toEqual(["Drums", "Keys", "—", "New collection…"]);
    expect(menu.filter((e) => (e as Entry).checked).map((e) => (e as Entry).label)).toEqual(["Keys"]);
  });

  it("hands a one-shot to the drum kit and says so", async () => {
    const { actions, fake, host, lastToast } = await load();
    const items = actions.sampleMenu(fake.sample(9, { name: "Crisp" }) as never, 0);
    const drums = find(items, "Use for MIDI drums").submenu as Entry[];
    expect(labels(drums)).toEqual(["Kick", "Snare", "Clap", "Hat", "Open hat", "Perc", "Cymbal"]);
    drums[4].onSelect!();
    await flush();
    expect(host.calls.find((c) => c.cmd === "set_midi_kit")!.args).toEqual({ role: "openHat", sampleId: 9 });
    expect(lastToast().message).toBe("Crisp plays the open hat in MIDI files");
  });

  it("copies the path, falling back when the clipboard refuses", async () => {
    const { actions, fake, lastToast } = await load();
    const writeText = vi.fn(async () => {});
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    find(actions.sampleMenu(fake.sample(2) as never, 0), "Copy path").onSelect!();
    await flush();
    expect(writeText).toHaveBeenCalledWith("/lib/s2.wav");
    expect(lastToast().message).toBe("Path copied");

    const copied: string[] = [];
    const box = { value: "", style: {}, setAttribute() {}, select() {}, remove() {} };
    vi.stubGlobal("navigator", { clipboard: { writeText: async () => Promise.reject(new Error("denied")) } });
    vi.stubGlobal("document", {
      activeElement: null,
      createElement: () => box,
      body: { appendChild: () => {} },
      execCommand: (cmd: string) => (cmd === "copy" ? (copied.push(box.value), true) : false),
    });
    const { copyText } = await import("./sampleMenus");
    expect(await copyText("/lib/x.wav", "Path")).toBe(true);
    expect(copied).toEqual(["/lib/x.wav"]);

    vi.stubGlobal("document", { ...document, execCommand: () => false });
    expect(await copyText("/lib/x.wav", "Path")).toBe(false);
    expect(lastToast().message).toBe("Couldn't copy to the clipboard");
  });
});

describe("collections", () => {
  it("removes three picked samples and puts them all back on Undo", async () => {
    const { actions, host, useBrowser, lastToast } = await load();
    useBrowser.setState({ view: { type: "collection", id: 5 }, picked: [1, 2, 3], selected: null });
    const items = actions.selectionMenu();
    expect(labels(items)).toContain("Remove from this collection");
    find(items, "Remove from this collection").onSelect!();
    await flush();
    expect(host.calls.find((c) => c.cmd === "remove_from_collection")!.args).toEqual({ collectionId: 5, ids: [1, 2, 3] });
    expect(useBrowser.getState().picked).toEqual([]);
    const t = lastToast();
    expect(t.message).toBe("Removed 3 samples from Drums");
    const reloads = host.names().filter((n) => n === "list_collections").length;
    t.action!.run();
    await flush();
    expect(host.calls.find((c) => c.cmd === "add_to_collection")!.args).toEqual({ collectionId: 5, ids: [1, 2, 3] });
    expect(host.names().filter((n) => n === "list_collections").length).toBe(reloads + 1);
  });

  it("adds to a collection by name, and to 'collection' once it is gone", async () => {
    const { host, useLibrary, lastToast } = await load();
    const { addToCollection, collectionMenu } = await import("./sampleMenus");
    find(collectionMenu([4]), "Keys").onSelect!();
    await flush();
    expect(host.calls.find((c) => c.cmd === "add_to_collection")!.args).toEqual({ collectionId: 6, ids: [4] });
    expect(lastToast().message).toBe("Added to Keys");
    host.handlers.set("list_collections", () => []);
    useLibrary.setState({ collections: [] });
    await addToCollection(6, [4]);
    expect(lastToast().message).toBe("Added to collection");
  });
});
