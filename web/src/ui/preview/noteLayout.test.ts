import { describe, expect, it } from "vitest";
import { drumLanes, noteArea, notesOf, pitchRange, rulerEvery, timeBase } from "./noteLayout";

const n = (note: number | null, drum: string | null = null) => ({ start: 0, length: 0.1, note, drum: drum as never, velocity: 100 });

describe("note layout", () => {
  it("widens the pitch range to a centred octave", () => {
    expect(pitchRange([n(60), n(62)])).toEqual({ lo: 56, hi: 67 });
    expect(pitchRange([n(40), n(70)])).toEqual({ lo: 39, hi: 71 });
  });

  it("orders drum lanes by role", () => {
    expect(drumLanes([n(null, "hat"), n(null, "kick"), n(60), n(null, "hat")])).toEqual(["kick", "hat"]);
  });

  it("assumes 0.5 s a beat without tempo or duration", () => {
    expect(timeBase({ beats: null, barBeats: null, bpm: null, duration: null }, null)).toEqual({ beats: 4, barBeats: 4, beatSeconds: 0.5, length: 2 });
    expect(timeBase({ beats: 8, barBeats: 4, bpm: 120, duration: 9 }, null).length).toBe(4);
  });

  it("turns clip beats into fractions and unknown drums into perc", () => {
    const clip = { notes: [{ start: 2, length: 1, key: 36, drum: "gong", velocity: 90 }], beats: 8, barBeats: 4, tracks: 1, channels: 1 };
    expect(notesOf({ roll: null }, clip)).toEqual([{ start: 0.25, length: 0.125, note: null, drum: "perc", velocity: 90 }]);
  });

  it.each([[8, 1], [9, 2], [16, 2], [17, 4]])("%i bars: a number every %i", (bars, k) => expect(rulerEvery(bars)).toBe(k));

  // Lanes, pitched notes beside them, width, height, short layout → the names' gutter and names.
  it.each([
    ["three drum lanes alone", ["kick", "snare", "hat"], false, 800, 96, false, 56, ["Kick", "Snare", "Hat"]],
    ["drum lanes under pitched notes", ["kick", "snare", "hat"], true, 800, 96, false, 56, ["Kick", "Snare", "Hat"]],
    ["short names in a narrow view", ["kick", "openHat"], false, 400, 96, false, 24, ["K", "OH"]],
    ["lanes too low for names", ["kick", "snare", "hat"], true, 800, 48, true, 0, []],
    ["no drums", [], true, 800, 96, false, 0, []],
  ] as const)("%s", (_, lanes, pitched, w, h, short, gutter, names) => {
    const area = noteArea([...lanes], pitched, w, h, short);
    expect(area.gutter).toBe(gutter);
    expect(area.names).toEqual(names);
    // Names show only where each has a lane of at least 11 px, so none overlaps another.
    if (names.length) expect(area.laneHeight).toBeGreaterThanOrEqual(11);
    expect(area.pitchHeight + area.laneHeight * lanes.length).toBeCloseTo(area.height);
  });
});
