import { describe, expect, it } from "vitest";
import { clampSidebarWidth, draggedWidth, keyedWidth } from "./width";

describe("sidebar width", () => {
  it.each([
    [100, 180],
    [180, 180],
    [300.4, 300],
    [300.5, 301],
    [520, 520],
    [9000, 520],
    [Number.NaN, 232],
  ])("a stored %d shows as %d", (stored, shown) => expect(clampSidebarWidth(stored)).toBe(shown));

  it("a drag follows the pointer and stops at the bounds", () => {
    expect(draggedWidth(232, 400, 450)).toBe(282);
    expect(draggedWidth(232, 400, 4000)).toBe(520);
    expect(draggedWidth(232, 400, -4000)).toBe(180);
  });

  it("arrow keys step by 10, by 40 with Shift, within the bounds; other keys do nothing", () => {
    expect(keyedWidth(232, "ArrowLeft", false)).toBe(222);
    expect(keyedWidth(232, "ArrowRight", true)).toBe(272);
    expect(keyedWidth(500, "ArrowRight", true)).toBe(520);
    expect(keyedWidth(185, "ArrowLeft", false)).toBe(180);
    expect(keyedWidth(232, "ArrowUp", false)).toBeNull();
  });
});
