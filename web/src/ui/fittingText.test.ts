import { describe, expect, it } from "vitest";
import { fittingText } from "./fittingText";

// Every character 7 px wide.
const measure = (text: string) => text.length * 7;
const hints = ["Search 801 samples — try “dusty kick” or bpm:120-128", "Search 801 samples — try “dusty kick”", "Search 801 samples", "Search"];

describe("a hint that fits", () => {
  it.each([
    ["the whole hint where it fits", 500, hints[0]],
    ["exactly at its width", hints[0].length * 7, hints[0]],
    ["a px too narrow: the next shorter", hints[0].length * 7 - 1, hints[1]],
    ["the count alone", 140, hints[2]],
    ["the shortest when none fits", 10, hints[3]],
    ["the longest before the field is measured", 0, hints[0]],
  ])("%s", (_, room, want) => expect(fittingText(hints, room, measure)).toBe(want));

  it("keeps the longest where the page cannot measure", () => expect(fittingText(hints, 100, () => null)).toBe(hints[0]));
});
