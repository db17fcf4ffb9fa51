import { describe, expect, it } from "vitest";
import { compareVersions, firstSentence, inlineParts, parseChangelog, plainText, releasesBetween } from "./versions";
import { RELEASES } from "./whatsNewStore";

describe("comparing versions", () => {
  const cases: [string, string, number][] = [
    ["1.0.6-beta", "1.0.6", -1],
    ["1.0.10", "1.0.9", 1],
    ["v1.2.0", "1.2", 0],
    ["1.0.6-alpha", "1.0.6-beta", -1],
    ["1.0.6-rc.1", "1.0.6-rc.1", 0],
    ["2.x.1", "2.0.1", 0],
    ["0.9.9", "1.0.0", -1],
  ];
  it.each(cases)("%s against %s", (a, b, sign) => expect(Math.sign(compareVersions(a, b))).toBe(sign));
});

const DOC = `<!-- a note
over two lines -->
Lines before any release are skipped.

## Unreleased
### New
- Not shown anywhere

## 1.0.5 – 2026-09-01
Faster scans.
### Fixed
- **Scan**: folders with
  many files finished early
* crash on start
### Thoughts
Also a headline line.

## v1.0.6 — 2026-10-17
The map.
### Good to know
- your \`Mod K\` keys moved. Search is \`Mod K\` now! Enjoy.
### NEW
- map of **all** sounds
- **Rename** files at once
### Improved
- quicker

## 1.0.7 - 2026-11-01 extra words
- not a release

## 1.0.4-beta
### Improved
- first
`;

describe("the change notes", () => {
  const releases = parseChangelog(DOC);

  it("reads releases newest first, skipping unreleased parts, comments and bad headings", () => {
    expect(releases.map((r) => [r.version, r.date])).toEqual([
      ["1.0.6", "2026-10-17"],
      ["1.0.5", "2026-09-01"],
      ["1.0.4-beta", null],
    ]);
    expect(JSON.stringify(releases)).not.toContain("Not shown");
    expect(JSON.stringify(releases)).not.toContain("not a release");
  });

  it("reads headlines, sections, named entries and continuation lines", () => {
    const [six, five] = releases;
    expect(five.headline).toBe("Faster scans. Also a headline line.");
    expect(five.changes.fixed).toEqual([
      { name: "Scan", text: "Folders with many files finished early" },
      { name: null, text: "Crash on start" },
    ]);
    expect(six.changes.new).toEqual([
      { name: null, text: "Map of **all** sounds" },
      { name: "Rename", text: "Files at once" },
    ]);
    expect(six.changes.good[0].text.startsWith("Your")).toBe(true);
    expect(six.changes.improved).toHaveLength(1);
  });

  it("shows key words as key caps and keeps other code as code", () => {
    expect(inlineParts("Press `Mod Alt K` or `a.wav`, **bold**")).toEqual([
      { kind: "text", text: "Press " },
      { kind: "keys", keys: ["Ctrl", "Alt", "K"] },
      { kind: "text", text: " or " },
      { kind: "code", text: "a.wav" },
      { kind: "text", text: ", " },
      { kind: "bold", text: "bold" },
    ]);
    expect(firstSentence(plainText(releases[0].changes.good[0].text))).toBe("Your Ctrl K keys moved.");
  });

  it("picks the releases between the last seen version and the running one", () => {
    expect(releasesBetween(releases, "1.0.4-beta", "1.0.6").map((r) => r.version)).toEqual(["1.0.6", "1.0.5"]);
    expect(releasesBetween(releases, null, "1.0.5").map((r) => r.version)).toEqual(["1.0.5"]);
  });

  it("carries notes for the running version", () => {
    expect(RELEASES[0].version).toBe("1.0.6");
    expect(RELEASES[0].date).toBe("2026-10-17");
  });
});
