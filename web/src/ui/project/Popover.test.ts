import { describe, expect, it } from "vitest";
import { keepInside } from "./Popover";

describe("keeping a pop-over inside the window", () => {
  it.each([
    ["fits", 100, 272, 1000, 0],
    ["too far left", 2, 272, 1000, 6],
    ["too far right", 800, 272, 1000, -80],
    ["wider than the window keeps the left margin", -50, 990, 1000, 58],
  ])("%s", (_name, left, width, windowWidth, shift) => {
    expect(keepInside(left, width, windowWidth)).toBe(shift);
  });
});
