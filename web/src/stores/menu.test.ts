import { describe, expect, it } from "vitest";
import { placeMenu } from "./menu";

describe("menu placement", () => {
  const win = { width: 1000, height: 700 };
  it.each([
    ["inside", 100, 100, false, { left: 100, top: 100 }],
    ["near the bottom right corner", 990, 690, false, { left: 1000 - 8 - 200, top: 700 - 8 - 300 }],
    ["near the top left", -20, 2, false, { left: 8, top: 8 }],
    ["right-aligned", 500, 100, true, { left: 300, top: 100 }],
    ["right-aligned at the left edge", 50, 100, true, { left: 8, top: 100 }],
  ] as const)("%s", (_, x, y, right, place) => {
    expect(placeMenu(x, y, 200, 300, right, win)).toEqual(place);
  });
});
