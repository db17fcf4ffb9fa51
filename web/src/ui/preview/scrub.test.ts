import { describe, expect, it } from "vitest";
import { scrubKeyPosition, scrubValueText } from "./scrub";

const key = (k: string, mods: Partial<{ shiftKey: boolean; ctrlKey: boolean; altKey: boolean; metaKey: boolean }> = {}) => ({
  key: k,
  shiftKey: false,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  ...mods,
});

describe("scrubKeyPosition", () => {
  it.each([
    // key, position, duration, beat, expected
    [key("ArrowRight"), 1, 8, 0.5, 1.5],
    [key("ArrowRight", { shiftKey: true }), 1, 8, 0.5, 3],
    [key("ArrowLeft"), 4, 10, null, 3.5],
    [key("ArrowLeft", { shiftKey: true }), 4, 10, null, 1.5],
    [key("ArrowLeft"), 0.2, 8, 0.5, 0],
    [key("ArrowRight", { shiftKey: true }), 7, 8, 0.5, 7.999],
    [key("Home"), 5, 8, 0.5, 0],
  ])("%j from %d", (e, pos, dur, beat, expected) => {
    expect(scrubKeyPosition(e, pos, dur, beat)).toBeCloseTo(expected, 9);
  });

  it("leaves other keys and modified keys alone", () => {
    expect(scrubKeyPosition(key("ArrowUp"), 1, 8, 0.5)).toBeNull();
    expect(scrubKeyPosition(key("ArrowRight", { ctrlKey: true }), 1, 8, 0.5)).toBeNull();
  });
});

describe("scrubValueText", () => {
  it("names the bar only when the beat is known", () => {
    expect(scrubValueText(4.1, 8, 0.5)).toBe("0:04.10 of 0:08.00, bar 3");
    expect(scrubValueText(4.1, 8, null)).toBe("0:04.10 of 0:08.00");
  });
});
