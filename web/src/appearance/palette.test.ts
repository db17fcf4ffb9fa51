import { describe, expect, it } from "vitest";
import { monoStack, sansStack } from "./fonts";
import { COLLECTION_COLORS, colourVars, cssName, neutralPalette, nextCollectionColor } from "./palette";

describe("palettes", () => {
  it("computes the neutral steps the dark theme is known by", () => {
    const n = neutralPalette();
    expect([n[100], n[300], n[400], n[500], n[700], n[950]]).toEqual(["#f3f1eb", "#d3d2d1", "#acacac", "#939494", "#4e5052", "#0e0f13"]);
  });

  it("neon keeps its four fixed colours in the dark theme only", () => {
    const dark = colourVars("dark", "neon");
    expect([dark.accent, dark.accentHover, dark.accentInk, dark.accentWave]).toEqual(["#b7fa46", "#caff75", "#b7fa46", "#39e4d7"]);
    const light = colourVars("light", "neon");
    expect(light.accent).not.toBe("#b7fa46");
    expect(light.accent).toMatch(/^#[0-9a-f]{6}$/);
    expect(light.onAccent).toBe("#ffffff");
  });

  it("writes colours at an opacity in the space-separated form", () => {
    const v = colourVars("dark", "violet");
    expect(v.raised).toBe("rgb(255 255 255 / 0.04)");
    expect(v.accentSoft).toMatch(/^rgb\(\d+ \d+ \d+ \/ 0\.14\)$/);
    expect(v.bg).toBe("#000000");
    expect(colourVars("light", "violet").overlay).toBe("rgb(28 24 16 / 0.32)");
  });

  it("an accent's status override changes only that status", () => {
    const coral = colourVars("dark", "coral");
    const violet = colourVars("dark", "violet");
    expect(coral.danger).not.toBe(violet.danger);
    expect(coral.success).toBe(violet.success);
  });

  it.each([
    ["accentHover", "--accent-hover"],
    ["raised2", "--raised2"],
    ["keyBlackText", "--key-black-text"],
  ])("%s is written as %s", (name, css) => {
    expect(cssName(name)).toBe(css);
  });
});

describe("fonts and collection colours", () => {
  it("quotes an installed family safely and falls back on unknown keys", () => {
    expect(sansStack("installed", 'My "Odd" \\Font')).toBe(
      '"My \\"Odd\\" \\\\Font", "Instrument Sans Variable", ui-sans-serif, system-ui, -apple-system, "Segoe UI", sans-serif',
    );
    expect(sansStack("installed", null)).toBe(sansStack("instrument", null));
    expect(monoStack("nope", null)).toBe(monoStack("geist-mono", null));
    expect(monoStack("system", null)).toBe('ui-monospace, "SF Mono", Menlo, "Cascadia Mono", Consolas, monospace');
  });

  it("new collections take the colours in turn", () => {
    expect(nextCollectionColor(3)).toBe(COLLECTION_COLORS.find((c) => c.name === "Green")!.color);
    expect(nextCollectionColor(6)).toBe("#D9A441");
  });
});
