import { describe, expect, it } from "vitest";
import { beatGrid, rulerLabels } from "./grid";

const rhythm = { firstBeat: 0.1, beatSeconds: 0.5, downbeat: 1, barBeats: 4, subdivision: null };

describe("beatGrid", () => {
  it("draws every beat when beats are wide enough, downbeats strong", () => {
    const { lines, bars } = beatGrid(rhythm, 4, 800);
    // beats = ⌈3.9 / 0.5⌉ = 8, bars = ⌈(8 − 1) / 4⌉ = 2
    expect(bars).toBe(2);
    expect(lines).toHaveLength(8);
    expect(lines.filter((l) => l.strong).map((l) => l.t)).toEqual([0.6, 2.6]);
  });

  it("falls back to bar lines on narrow beats, and to none without a downbeat", () => {
    expect(beatGrid(rhythm, 4, 60).lines.map((l) => l.t)).toEqual([0.6, 2.6]);
    expect(beatGrid({ ...rhythm, barBeats: 0 }, 4, 60)).toEqual({ lines: [], bars: 0 });
  });
});

describe("rulerLabels", () => {
  it("labels every k bars", () => {
    // 10 bars over 96 px: room for 2 labels, k = 5
    expect(rulerLabels({ ...rhythm, downbeat: 0, firstBeat: 0 }, 10, 20, 96)).toEqual([
      { t: 0, text: "1" },
      { t: 10, text: "6" },
    ]);
  });

  it("labels quarters of the time without bars", () => {
    expect(rulerLabels(null, 0, 1.5, 400).map((l) => l.text)).toEqual(["0.00 s", "0.38 s", "0.75 s", "1.13 s"]);
    expect(rulerLabels(null, 0, 10, 400).map((l) => l.text)).toEqual(["0.0 s", "2.5 s", "5.0 s", "7.5 s"]);
  });
});
