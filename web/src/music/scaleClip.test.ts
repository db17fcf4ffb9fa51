import { describe, expect, it } from "vitest";
import { relatedNames, scaleClip } from "./scaleClip";

describe("scaleClip", () => {
  it("is one bar of eight half-beat notes up the scale", () => {
    const c = scaleClip({ pc: 0, mode: 0 }, false);
    expect(c.notes.map((n) => n.note)).toEqual([48, 50, 52, 53, 55, 57, 59, 60]);
    expect(c.notes.map((n) => n.start)).toEqual([0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5]);
    expect(c.notes.every((n) => n.length === 0.5 && n.velocity === 0.8)).toBe(true);
    expect(c.beats).toBe(4);
    expect(c.name).toBe("C maj scale");
    expect(relatedNames(c)).toBe("");
    expect(scaleClip({ pc: 9, mode: 1 }, false).notes.map((n) => n.note)).toEqual([57, 59, 60, 62, 64, 65, 67, 69]);
  });

  it("with related keys adds a bar each for the dominant, subdominant and relative", () => {
    const c = scaleClip({ pc: 0, mode: 0 }, true);
    expect(c.beats).toBe(16);
    expect(c.notes).toHaveLength(32);
    expect(relatedNames(c)).toBe("G major, F major, A minor");
    // The bars start on beats 4, 8 and 12 with their own roots and scales.
    expect([8, 16, 24].map((i) => [c.notes[i].start, c.notes[i].note])).toEqual([[4, 55], [8, 53], [12, 57]]);
    expect(c.notes.slice(24).map((n) => n.note)).toEqual([57, 59, 60, 62, 64, 65, 67, 69]);
    expect(c.notes.at(-1)).toEqual({ note: 69, start: 15.5, length: 0.5, velocity: 0.8 });
    expect(scaleClip({ pc: 9, mode: 1 }, true).name).toBe("A min and related keys");
  });
});
