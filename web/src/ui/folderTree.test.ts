import { describe, expect, it } from "vitest";
import { exclusionsOf, isCovered, isMixed, isTicked, toggleTick, treeKey } from "./folderTree";

describe("the add-folders tree", () => {
  const drums = treeKey(0, "Drums");
  const kicks = treeKey(0, "Drums/Kicks");

  it("unticking a folder, then its parent, forgets the inner one", () => {
    let u = toggleTick(kicks, new Set());
    expect(isMixed(drums, u)).toBe(true);
    expect(isTicked(kicks, u)).toBe(false);
    u = toggleTick(drums, u);
    expect([...u]).toEqual([drums]);
    expect(isCovered(kicks, u)).toBe(true);
    u = toggleTick(drums, u);
    expect(isTicked(kicks, u)).toBe(true);
    expect(u.size).toBe(0);
  });

  it("gives each root its unticked relative paths", () => {
    const u = new Set([treeKey(0, "Drums/Kicks"), treeKey(0, "Vox"), treeKey(1, "Loops"), treeKey(10, "X")]);
    expect(exclusionsOf(0, u).sort()).toEqual(["Drums/Kicks", "Vox"]);
    expect(exclusionsOf(1, u)).toEqual(["Loops"]);
    expect(isCovered(treeKey(0, "Vox/Take 1"), u)).toBe(true);
    expect(isCovered(treeKey(0, "Vocals"), u)).toBe(false);
  });
});
