import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
});
import { listMessage, matchingFonts, openingHighlight, pickerFace, pickerKey, searchPlaceholder, type InstalledFont } from "./fontPicker";
import { InstalledFontPicker } from "./InstalledFontPicker";

const fonts: InstalledFont[] = [
  { family: "DejaVu Sans", mono: false },
  { family: "DejaVu Sans Mono", mono: true },
  { family: "Liberation Mono", mono: true },
  { family: "Noto Serif", mono: false },
];
const names = (list: InstalledFont[]) => list.map((f) => f.family);

describe("the installed-font search", () => {
  const cases: [string, string, boolean, string[]][] = [
    ["everything without a search", "", false, ["DejaVu Sans", "DejaVu Sans Mono", "Liberation Mono", "Noto Serif"]],
    ["a part of the name in any case", "dejavu", false, ["DejaVu Sans", "DejaVu Sans Mono"]],
    ["monospaced only", "", true, ["DejaVu Sans Mono", "Liberation Mono"]],
    ["both at once", "SANS", true, ["DejaVu Sans Mono"]],
    ["nothing that matches", "Helvetica", false, []],
  ];
  it.each(cases)("%s", (_, search, mono, want) => {
    expect(names(matchingFonts(fonts, search, mono))).toEqual(want);
  });

  it("lists nothing while loading or after a failure", () => {
    expect(matchingFonts(null, "", false)).toEqual([]);
    expect(matchingFonts("error", "", false)).toEqual([]);
  });

  const texts: [string, Parameters<typeof listMessage>, string | null][] = [
    ["loading", [null, "", false, 0], "Reading installed fonts…"],
    ["failed", ["error", "x", true, 0], "Couldn't read the fonts installed on this computer."],
    ["a search that misses", [fonts, "Zap", false, 0], "No fonts match “Zap”."],
    ["a monospaced search that misses", [fonts, "Zap", true, 0], "No monospaced fonts match “Zap”."],
    ["an empty list", [[], "", false, 0], "No fonts found."],
    ["rows to show", [fonts, "", false, 4], null],
  ];
  it.each(texts)("says what the list holds: %s", (_, args, want) => {
    expect(listMessage(...args)).toBe(want);
  });

  it("counts the fonts in the placeholder", () => {
    expect(searchPlaceholder(fonts)).toBe("Search 4 fonts");
    expect(searchPlaceholder(Array.from({ length: 1200 }, (_, i) => ({ family: `F${i}`, mono: false })))).toBe("Search 1,200 fonts");
    expect(searchPlaceholder(null)).toBe("Search fonts");
    expect(searchPlaceholder("error")).toBe("Search fonts");
  });
});

describe("the picker's keys", () => {
  const rows = fonts.slice(0, 3);
  const cases: [string, string, number, string, ReturnType<typeof pickerKey>][] = [
    ["down moves on", "ArrowDown", 0, "", { highlight: 1 }],
    ["down stops at the last row", "ArrowDown", 2, "", { highlight: 2 }],
    ["up moves back", "ArrowUp", 2, "", { highlight: 1 }],
    ["up stops at the first row", "ArrowUp", 0, "", { highlight: 0 }],
    ["enter picks the highlighted family", "Enter", 1, "", { pick: "DejaVu Sans Mono" }],
    ["escape clears the search first", "Escape", 0, "Mono", { clear: true }],
    ["escape with no search closes", "Escape", 0, "", { close: true }],
    ["other keys are the field's", "a", 0, "", null],
  ];
  it.each(cases)("%s", (_, key, highlight, search, want) => {
    expect(pickerKey(key, rows, highlight, search)).toEqual(want);
  });

  it("does nothing on an empty list except with escape", () => {
    expect(pickerKey("ArrowDown", [], 0, "x")).toEqual({ highlight: 0 });
    expect(pickerKey("Enter", [], 0, "x")).toBeNull();
    expect(pickerKey("Escape", [], 0, "x")).toEqual({ clear: true });
  });

  it("opens on the chosen family, else on the first row", () => {
    expect(openingHighlight(fonts, "Liberation Mono")).toBe(2);
    expect(openingHighlight(fonts, "Gone Font")).toBe(0);
    expect(openingHighlight(fonts, null)).toBe(0);
  });
});

describe("the picker's button", () => {
  it("names a chosen family this computer lacks, and says what is used instead", () => {
    expect(pickerFace(fonts, "Gone Font", true, "Geist Mono")).toEqual({
      name: "Gone Font",
      notInstalled: true,
      missing: "Gone Font isn't installed on this computer, so Brimloft Rururazer is using Geist Mono.",
    });
    // Not in use: no sentence; not loaded yet: not called missing.
    expect(pickerFace(fonts, "Gone Font", false, "Geist Mono").missing).toBeNull();
    expect(pickerFace(null, "Gone Font", true, "Geist Mono")).toMatchObject({ notInstalled: false, missing: null });
    expect(pickerFace(fonts, null, false, "Instrument Sans")).toEqual({ name: "Choose a font on this computer…", notInstalled: false, missing: null });
  });

  it("draws the chosen family in itself, highlighted while in use", () => {
    const html = renderToString(<InstalledFontPicker slot="Numbers font" fonts={fonts} mono fallback="Geist Mono" chosen="Liberation Mono" inUse onPick={() => {}} />);
    expect(html).toContain('class="font-picker-button on"');
    expect(html).toContain('font-family:&quot;Liberation Mono&quot;');
    expect(html).toContain("Installed");
    expect(html).not.toContain("Not installed");
  });
});
