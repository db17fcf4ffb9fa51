import { describe, expect, it } from "vitest";
import { answerFolderBrowser, browseFolders, cleanPath, joinPath, parentPath, useFolderBrowser } from "./folderBrowserStore";

describe("folder browser paths", () => {
  it("makes typed and pasted paths plain", () => {
    const cases: [string, string][] = [
      ["  /home/me/Samples/  ", "/home/me/Samples"],
      ['"/home/me/My Samples"', "/home/me/My Samples"],
      ["'/x'", "/x"],
      ["~/Music", "/home/me/Music"],
      ["~", "/home/me"],
      ["file:///home/me/Sa%20mples", "/home/me/Sa mples"],
      ["//a///b//", "/a/b"],
      ["/", "/"],
      ["relative/path", "relative/path"],
    ];
    for (const [typed, plain] of cases) expect(cleanPath(typed, "/home/me/"), typed).toBe(plain);
    expect(cleanPath("~/x", null)).toBe("~/x");
  });

  it("goes up and down", () => {
    expect(parentPath("/a/b")).toBe("/a");
    expect(parentPath("/a")).toBe("/");
    expect(parentPath("/")).toBeNull();
    expect(parentPath("a/b")).toBeNull();
    expect(joinPath("/", "a")).toBe("/a");
    expect(joinPath("/a", "b c")).toBe("/a/b c");
  });

  it("answers one request at a time; a new one cancels the shown one", async () => {
    const first = browseFolders({ title: "Choose", start: null, multiple: true });
    expect(useFolderBrowser.getState().request?.start).toBe("/");
    const second = browseFolders({ title: "Choose", start: "/home/me", multiple: true });
    await expect(first).resolves.toEqual([]);
    answerFolderBrowser(["/home/me/A", "/home/me/B"]);
    await expect(second).resolves.toEqual(["/home/me/A", "/home/me/B"]);
    expect(useFolderBrowser.getState().request).toBeNull();
  });
});
