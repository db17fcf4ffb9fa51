import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installStorage } from "../test/fakeHost";

// Each test loads the stores afresh over its own local storage.
async function freshPrefs(stored?: unknown) {
  vi.resetModules();
  const storage = installStorage(stored === undefined ? {} : { "vesk-prefs": stored });
  const mod = await import("./prefs");
  return { ...mod, storage };
}

describe("stored preferences", () => {
  beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it("writes {state, version 0} in full after a change, without the setter", async () => {
    const { usePrefs, storage, DEFAULT_PREFS } = await freshPrefs();
    usePrefs.getState().set({ volume: 0.5 });
    const saved = JSON.parse(storage.getItem("vesk-prefs")!);
    expect(saved.version).toBe(0);
    expect(saved.state).toEqual({ ...DEFAULT_PREFS, volume: 0.5 });
  });

  it("reads the entry before anything renders, merged over the defaults", async () => {
    const { usePrefs } = await freshPrefs({ state: { accent: "coral", uiScale: 1.5 }, version: 0 });
    const s = usePrefs.getState();
    expect(s.accent).toBe("coral");
    expect(s.uiScale).toBe(1.5);
    expect(s.volume).toBe(0.8);
    expect(s.midiVoice).toBe("keys");
  });

  it("drops old map fields and unknown aspects", async () => {
    const { usePrefs } = await freshPrefs({
      state: { mapArrange: "timbre", similarAspect: "key", mapArrangeSamples: "key", similarAspectSamples: "envelope", mapColor: "x", mapDrag: true },
      version: 0,
    });
    const s = usePrefs.getState() as unknown as Record<string, unknown>;
    expect(s.mapArrange).toBe("overall");
    expect(s.similarAspect).toBe("key");
    // Samples mode keeps its own choices, among the aspects of how a sound sounds.
    expect(s.mapArrangeSamples).toBe("overall");
    expect(s.similarAspectSamples).toBe("envelope");
    expect("mapColor" in s).toBe(false);
    expect("mapDrag" in s).toBe(false);
  });

  it("ignores an entry of another version, with the console line", async () => {
    const { usePrefs, DEFAULT_PREFS } = await freshPrefs({ state: { accent: "coral" }, version: 1 });
    expect(usePrefs.getState().accent).toBe(DEFAULT_PREFS.accent);
    expect(console.error).toHaveBeenCalledWith("State loaded from storage couldn't be migrated since no migrate function was provided");
  });

  it("resets exactly its fifteen fields", async () => {
    const { usePrefs, resetPrefFields, RESET_FIELDS } = await freshPrefs({
      state: { theme: "light", accent: "mint", uiScale: 2, sidebarWidth: 300, listColumns: [{ id: "name", visible: true }], recordSource: { kind: "system" }, renamePresets: [{ name: "a", pattern: { template: "b" } }] },
      version: 0,
    });
    expect(RESET_FIELDS).toHaveLength(15);
    usePrefs.getState().set(resetPrefFields());
    const s = usePrefs.getState();
    expect([s.theme, s.accent, s.uiScale]).toEqual(["dark", "neon", 1]);
    expect(s.sidebarWidth).toBe(300);
    expect(s.listColumns).toEqual([{ id: "name", visible: true }]);
    expect(s.recordSource).toEqual({ kind: "system" });
    expect(s.renamePresets).toHaveLength(1);
  });
});

describe("interface scale steps", () => {
  it.each([
    [2, 1, 2],
    [0.75, -1, 0.75],
    [1, 1, 1.1],
    [1, -1, 0.9],
    [1.2, 1, 1.25],
    [1.2, -1, 1.1],
    [1.0000005, 1, 1.1],
  ] as const)("from %d going %d gives %d", async (from, dir, to) => {
    const { stepScale } = await import("./prefs");
    expect(stepScale(from, dir)).toBe(to);
  });
});

describe("project settings", () => {
  it.each([
    [400, 300],
    [10, 30],
    [98.555, 98.56],
    [120, 120],
  ])("a tempo of %d is stored as %d", async (bpm, stored) => {
    vi.resetModules();
    const storage = installStorage();
    const { useProject } = await import("./project");
    useProject.getState().set({ bpm });
    expect(useProject.getState().bpm).toBe(stored);
    expect(JSON.parse(storage.getItem("vesk-project")!)).toMatchObject({ state: { bpm: stored, key: null, mode: "stretch" }, version: 0 });
  });
});
