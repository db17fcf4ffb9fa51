import { beforeEach, describe, expect, it, vi } from "vitest";
import { programResult, programHandlers } from "../../test/contract";
import { sample } from "../../test/fakeHost";
import { decodeMatches, decodeSoundMap, DEFAULT_VIEW, geometry, GRID, hitTest, toScreen, zoomAbout } from "./mapData";
import { leftOutText } from "./texts";

// Packs points as the backend does: id, x and y over 65535, four spare bytes.
function packed(points: [number, number, number][], extra = 0): string {
  const buf = new Uint8Array(points.length * 12 + extra);
  const v = new DataView(buf.buffer);
  points.forEach(([id, x, y], i) => {
    v.setInt32(i * 12, id, true);
    v.setUint16(i * 12 + 4, Math.round(x * 65535), true);
    v.setUint16(i * 12 + 6, Math.round(y * 65535), true);
  });
  return btoa(String.fromCharCode(...buf));
}

describe("the decoded map", () => {
  it("reads the program's reply", () => {
    const reply = programResult<{ key: string; points: string; pending: number; count: number }>("sound_map");
    const map = decodeSoundMap(reply);
    expect(map.key).toBe(reply.key);
    expect(map.count).toBe(reply.count);
  });

  it("says which samples it leaves out and why, and nothing when it holds them all", () => {
    expect(decodeSoundMap(programResult("sound_map")).leftOut).toEqual({ offline: 0, failed: 1, noFeatures: 2 });
    expect(decodeSoundMap({ key: "k", points: "" }).leftOut).toEqual({ offline: 0, failed: 0, noFeatures: 0 });
    const cases: [Parameters<typeof leftOutText>[0], string | null][] = [
      [{ offline: 0, failed: 0, noFeatures: 0 }, null],
      [{ offline: 0, failed: 1, noFeatures: 1 }, "2 samples aren't on the map: 1 couldn't be read, 1 is silent or too short to compare."],
      [{ offline: 1, failed: 0, noFeatures: 0 }, "1 sample isn't on the map: 1 is on a drive that isn't connected."],
      [{ offline: 1200, failed: 0, noFeatures: 3 }, "1,203 samples aren't on the map: 3 are silent or too short to compare, 1,200 are on a drive that isn't connected."],
    ];
    for (const [left, text] of cases) expect(leftOutText(left)).toBe(text);
  });

  it("ignores trailing bytes, keeps negative ids and puts x or y of 1 in the last cell", () => {
    const map = decodeSoundMap({ key: "loop-overall-3", points: packed([[-5, 1, 1], [7, 0, 0.5]], 7) });
    expect(map.count).toBe(2);
    expect(map.ids[0]).toBe(-5);
    expect(map.grid[(GRID - 1) * GRID + GRID - 1]).toEqual([0]);
    expect(map.grid[48 * GRID]).toEqual([1]);
    expect(map.index.get(7)).toBe(1);
  });

  it("decodes match bits low bit first, and null as no list", () => {
    expect(Array.from(decodeMatches(btoa(String.fromCharCode(0b101, 0b1)), 9)!)).toEqual([1, 0, 1, 0, 0, 0, 0, 0, 1]);
    expect(decodeMatches(null, 3)).toBeNull();
  });

  it("hits the nearest matching point only", () => {
    const map = decodeSoundMap({ key: "k", points: packed([[1, 0.5, 0.5], [2, 0.505, 0.5], [3, 0.9, 0.9]]) });
    const w = 800;
    const h = 600;
    const g = geometry(w, h, map.count, DEFAULT_VIEW);
    const [px, py] = toScreen(w, h, DEFAULT_VIEW, g, 0.505, 0.5);
    expect(hitTest(map, null, w, h, DEFAULT_VIEW, px, py)).toBe(1);
    // The nearer point does not match: the other one in reach is hit.
    expect(hitTest(map, Uint8Array.from([1, 0, 1]), w, h, DEFAULT_VIEW, px, py)).toBe(0);
    expect(hitTest(map, Uint8Array.from([0, 0, 1]), w, h, DEFAULT_VIEW, px, py)).toBe(-1);
    expect(hitTest(null, null, w, h, DEFAULT_VIEW, px, py)).toBe(-1);
  });

  it("zooms about a point keeping it in place and snaps back at 1", () => {
    const t = zoomAbout(800, 600, 10, DEFAULT_VIEW, 2, 600, 300);
    const g0 = geometry(800, 600, 10, DEFAULT_VIEW);
    const g1 = geometry(800, 600, 10, t);
    const before = DEFAULT_VIEW.cx + (600 - 400) / g0.scaleX;
    const after = t.cx + (600 - 400) / g1.scaleX;
    expect(after).toBeCloseTo(before, 9);
    expect(zoomAbout(800, 600, 10, t, 0.1, 10, 10)).toEqual(DEFAULT_VIEW);
    expect(zoomAbout(800, 600, 10, t, 1000, 10, 10).zoom).toBe(40);
  });
});

async function similar(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  vi.resetModules();
  const fake = await import("../../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost(handlers);
  const { useSimilar } = await import("./similarStore");
  const { useBrowser } = await import("../../stores/browser");
  const { usePrefs } = await import("../../stores/prefs");
  const { useToasts } = await import("../../stores/toasts");
  const actions = await import("../sampleActions");
  return { host, useSimilar, useBrowser, usePrefs, useToasts, actions };
}

const flush = async () => {
  for (let i = 0; i < 8; i++) await Promise.resolve();
};

describe("similar sounds", () => {
  beforeEach(() => vi.useRealTimers());

  it("asks for a row's sounds with the stored aspect and songs preference, and takes the reply's target", async () => {
    const t = await similar(programHandlers("find_similar", "query_samples"));
    t.usePrefs.getState().set({ similarAspect: "tempo", songsOnly: true });
    t.actions.findSimilar(sample(7, { name: "old name" }));
    await flush();
    const call = t.host.calls.find((c) => c.cmd === "find_similar")!;
    expect(call.args).toEqual({ id: 7, aspect: "tempo", sourceId: null, limit: 40, songsOnly: true });
    const s = t.useSimilar.getState();
    expect(s.target?.kind === "sample" && s.target.row.name).toBe("kick loop 120bpm Am");
    expect(s.items.length).toBe(1);
  });

  it("compares by the aspects the program ranks by in each mode, each mode keeping its own choice", async () => {
    const t = await similar({ find_similar: () => ({ target: null, items: [], pending: 0, message: null }) });
    const { aspectChoices } = await import("./texts");
    const sent = () => t.host.calls.filter((c) => c.cmd === "find_similar").map((c) => [c.args.aspect, c.args.songsOnly]);
    expect(aspectChoices(false).map((a) => a.label)).toEqual(["Overall", "Timbre", "Pitch", "Envelope"]);
    expect(aspectChoices(true).map((a) => a.label)).toEqual(["Overall", "Key", "Tempo", "Subdivision"]);
    t.useSimilar.getState().find(sample(4));
    await flush();
    t.useSimilar.getState().setAspect("pitch");
    await flush();
    // A song aspect means nothing to the samples' ranking and is not kept.
    t.useSimilar.getState().setAspect("tempo");
    await flush();
    // Switching modes asks again, with the choice of the new mode.
    t.usePrefs.getState().set({ songsOnly: true });
    await flush();
    t.useSimilar.getState().setAspect("key");
    await flush();
    t.usePrefs.getState().set({ songsOnly: false });
    await flush();
    expect(sent()).toEqual([
      ["overall", false],
      ["pitch", false],
      ["pitch", false],
      ["overall", true],
      ["key", true],
      ["pitch", false],
    ]);
    expect(t.usePrefs.getState()).toMatchObject({ similarAspect: "key", similarAspectSamples: "pitch" });
  });

  it("does nothing but tell for a MIDI file", async () => {
    const t = await similar({});
    t.actions.findSimilar(sample(3, { kind: "midi" }));
    await flush();
    expect(t.host.calls).toEqual([]);
    expect(t.useToasts.getState().toasts[0].message).toBe("Not for MIDI files yet");
    expect(t.useSimilar.getState().target).toBeNull();
  });

  it("uses only the latest answer and shows a failure's text in place of the list", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const t = await similar({ find_similar: () => new Promise((r) => answers.push(r)), similar_to_file: () => Promise.reject("Couldn't read that file") });
    t.useSimilar.getState().find(sample(1));
    t.useSimilar.getState().find(sample(2));
    answers[1]({ target: null, items: [{ row: sample(9), score: 0.5 }], pending: 0, message: null });
    answers[0]({ target: null, items: [{ row: sample(8), score: 0.9 }], pending: 0, message: null });
    await flush();
    expect(t.useSimilar.getState().items.map((i) => i.row.id)).toEqual([9]);
    t.useSimilar.getState().fromFile("C:\\Drops\\beat.wav", null);
    await flush();
    const s = t.useSimilar.getState();
    expect(s.target).toEqual({ kind: "file", name: "beat.wav", path: "C:\\Drops\\beat.wav", what: null });
    expect(s.items).toEqual([]);
    expect(s.message).toBe("Couldn't read that file");
  });

  it("walks the list: Up with nothing active takes the last, steps stop at the ends", async () => {
    const items = [1, 2, 3].map((id) => ({ row: sample(id), score: 1 - id / 10 }));
    const t = await similar({ find_similar: () => ({ target: null, items, pending: 0, message: null }), play: () => null });
    t.usePrefs.getState().set({ autoplay: false });
    t.useSimilar.getState().find(sample(5));
    await flush();
    const s = () => t.useSimilar.getState();
    s().move(-1);
    expect(s().index).toBe(2);
    expect(t.useBrowser.getState().selected?.id).toBe(3);
    s().move(10);
    expect(s().index).toBe(2);
    s().move(-10);
    expect(s().index).toBe(0);
  });
});

describe("the map's layout", () => {
  it("is arranged by the aspect chosen for the mode, and MIDI files are not on it", async () => {
    const t = await similar(programHandlers("sound_map", "map_matches"));
    const { useMap } = await import("./mapStore");
    const { setModeAspect } = await import("../../stores/prefs");
    setModeAspect("map", "envelope");
    await useMap.getState().load();
    t.usePrefs.getState().set({ songsOnly: true });
    setModeAspect("map", "tempo");
    await useMap.getState().load();
    t.useBrowser.setState({ kind: "midi" });
    await useMap.getState().load();
    const maps = t.host.calls.filter((c) => c.cmd === "sound_map").map((c) => c.args);
    expect(maps).toEqual([
      { kind: null, aspect: "envelope", songsOnly: false },
      { kind: null, aspect: "tempo", songsOnly: true },
      { kind: null, aspect: "tempo", songsOnly: true },
    ]);
    // The matches ask for what the list shows, the MIDI files of the view here.
    expect((t.host.calls.filter((c) => c.cmd === "map_matches").at(-1)!.args.filters as { kind: unknown }).kind).toBe("midi");
  });
});

describe("the map's sample records", () => {
  it("shares a fetch and keeps the record, and rejects a dot whose sample has left the library", async () => {
    vi.resetModules();
    const fake = await import("../../test/fakeHost");
    fake.installStorage();
    const known = programResult<{ id: number }>("get_sample");
    const host = fake.installFakeHost({ get_sample: (a) => (a.id === known.id ? known : null) });
    const { cachedSample, fetchSample } = await import("./sampleCache");
    const [a, b] = await Promise.all([fetchSample(known.id), fetchSample(known.id)]);
    expect(a).toEqual(known);
    expect(b).toBe(a);
    expect(cachedSample(known.id)).toBe(a);
    await expect(fetchSample(404)).rejects.toBe("That sample isn't in the library any more");
    expect(cachedSample(404)).toBeUndefined();
    await expect(fetchSample(404)).rejects.toBeDefined();
    expect(host.names()).toEqual(["get_sample", "get_sample", "get_sample"]);
  });
});
