import { describe, expect, it, vi } from "vitest";
import { sample } from "../../test/fakeHost";

async function page(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  vi.resetModules();
  const fake = await import("../../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost({ play: () => null, pause: () => null, seek: () => null, stop: () => null, set_loop: () => null, ...handlers });
  const keys = await import("./shortcuts");
  const { useBrowser } = await import("../../stores/browser");
  const { usePlayer } = await import("../../stores/player");
  const { usePrefs } = await import("../../stores/prefs");
  const { useProject } = await import("../../stores/project");
  const { useSampleEdits } = await import("../../stores/sampleEdits");
  const { useView } = await import("../../stores/view");
  const { useMenu } = await import("../../stores/menu");
  const { useSimilar } = await import("../map/similarStore");
  const { useTaps } = await import("../project/tempo");
  const doc = { dialog: false, activeElement: null as unknown, querySelector: () => (doc.dialog ? {} : null) };
  const ctx = { search: () => null, openSettings: vi.fn(), openRename: vi.fn(), doc: doc as never };
  const press = (key: string, mods: Partial<KeyboardEvent> = {}) => keys.handleKey({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods } as KeyboardEvent, ctx);
  return { host, keys, press, ctx, doc, useBrowser, usePlayer, usePrefs, useProject, useSampleEdits, useView, useMenu, useSimilar, useTaps };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("the keyboard map", () => {
  it("does what the reference says for each single key", async () => {
    const t = await page({ set_favorite: () => null, library_stats: () => ({ total: 1, favorites: 1, recentlyAdded: 0 }) });
    const row = sample(4, { kind: "loop", keyPc: 9, keyMode: 1 });
    t.useBrowser.setState({ selected: row, selectedIndex: 0 });
    t.useProject.getState().set({ key: { pc: 0, mode: 0 } });
    const cases: [string, Partial<KeyboardEvent>, () => unknown, unknown][] = [
      ["f", {}, () => t.useBrowser.getState().selected?.favorite, true],
      ["L", {}, () => t.usePrefs.getState().loopLoops, false],
      ["R", { shiftKey: true }, () => t.useSampleEdits.getState().edits[4]?.reverse, true],
      ["]", {}, () => t.useSampleEdits.getState().edits[4]?.semitones, 1],
      ["[", {}, () => t.useSampleEdits.getState().edits[4]?.semitones, 0],
      ["s", {}, () => t.useProject.getState().sync, true],
      ["k", {}, () => t.useProject.getState().matchKey, true],
      ["t", {}, () => t.useTaps.getState().counter, 1],
      ["m", {}, () => t.useView.getState().view, "map"],
      ["M", {}, () => t.useView.getState().view, "list"],
      [" ", {}, () => t.usePlayer.getState().id, 4],
      ["=", { ctrlKey: true }, () => t.usePrefs.getState().uiScale, 1.1],
      ["0", { ctrlKey: true }, () => t.usePrefs.getState().uiScale, 1],
    ];
    for (const [key, mods, read, want] of cases) {
      expect(t.press(key, mods), key).toBe(true);
      await flush();
      expect(read(), key).toBe(want);
    }
    t.press(",", { ctrlKey: true });
    t.press("r", { ctrlKey: true });
    expect(t.ctx.openSettings).toHaveBeenCalledOnce();
    expect(t.ctx.openRename).toHaveBeenCalledOnce();
    expect(t.host.names()).toContain("set_favorite");
  });

  it("leaves keys alone while a dialog or menu is open, but still scales", async () => {
    const t = await page();
    t.useBrowser.setState({ selected: sample(4) });
    t.doc.dialog = true;
    expect(t.press(" ")).toBe(false);
    expect(t.press("ArrowDown")).toBe(false);
    expect(t.press("=", { ctrlKey: true })).toBe(true);
    expect(t.usePrefs.getState().uiScale).toBe(1.1);
    t.doc.dialog = false;
    t.useMenu.setState({ menu: { id: 1 } as never });
    expect(t.press("f")).toBe(false);
    expect(t.host.calls).toEqual([]);
  });

  it("does nothing with letters in a text field, and K only with a project key", async () => {
    const t = await page();
    t.useBrowser.setState({ selected: sample(4) });
    t.doc.activeElement = { tagName: "INPUT", type: "text", getAttribute: () => null, blur: vi.fn() };
    expect(t.press("s")).toBe(false);
    expect(t.useProject.getState().sync).toBe(false);
    t.press("Escape");
    expect((t.doc.activeElement as { blur: () => void }).blur).toHaveBeenCalled();
    t.doc.activeElement = null;
    t.press("k");
    expect(t.useProject.getState().matchKey).toBe(false);
  });

  it("clears picks before it stops playback, and walks the Similar list on the map", async () => {
    const t = await page();
    t.useBrowser.setState({ selected: sample(1), picked: [1, 2] });
    t.usePlayer.setState({ id: 1, status: "playing" });
    t.press("Escape");
    expect(t.useBrowser.getState().picked).toEqual([]);
    expect(t.usePlayer.getState().status).toBe("playing");
    t.press("Escape");
    expect(t.usePlayer.getState().status).toBe("idle");
    t.useView.setState({ view: "map" });
    t.useSimilar.setState({ items: [1, 2, 3].map((id) => ({ row: sample(id), score: 0.5 })), index: -1 });
    t.usePrefs.getState().set({ autoplay: false });
    t.press("ArrowUp");
    expect(t.useSimilar.getState().index).toBe(2);
    t.useView.setState({ mini: true });
    t.press("ArrowUp");
    expect(t.useSimilar.getState().index).toBe(2);
  });

  it("stops recordings with Escape before anything else, and closes the record panel last", async () => {
    const t = await page({ cancel_recording: () => null, stop_take: () => null, list_takes: () => ({ sourceId: 9, rows: [], bytes: 0 }), record_sources: () => null });
    const { useRecord } = await import("../../stores/record");
    t.useBrowser.setState({ selected: sample(1), picked: [1, 2] });
    t.useSimilar.setState({ recording: { level: 0, seconds: 1 } });
    useRecord.setState({ phase: "armed", open: true });
    t.press("Escape");
    expect(t.useSimilar.getState().recording).toBeNull();
    expect(t.host.names()).toEqual(["cancel_recording"]);
    t.press("Escape");
    expect(t.host.names().at(-1)).toBe("stop_take");
    expect(t.useBrowser.getState().picked).toEqual([1, 2]);
    useRecord.setState({ phase: "idle" });
    t.press("Escape");
    expect(t.useBrowser.getState().picked).toEqual([]);
    t.usePlayer.setState({ id: 1, status: "playing" });
    t.press("Escape");
    expect(t.usePlayer.getState().status).toBe("idle");
    expect(useRecord.getState().open).toBe(true);
    t.press("Escape");
    expect(useRecord.getState().open).toBe(false);
    // R opens the panel again; Shift+R still reverses.
    t.press("r");
    expect(useRecord.getState().open).toBe(true);
    expect(t.host.names()).not.toContain("arm_take");
    t.press("R", { shiftKey: true });
    expect(t.useSampleEdits.getState().edits[1]?.reverse).toBe(true);
  });

  it("fills the modifier names into the reference", async () => {
    const t = await page();
    const groups = t.keys.shortcutGroups("Ctrl", "Alt");
    expect(groups.map((g) => g.title)).toEqual(["Browsing", "Processing", "Views", "Recording"]);
    expect(groups[0].rows.find((r) => r.text === "Search")?.keys).toEqual(["Ctrl K", "/"]);
  });
});
