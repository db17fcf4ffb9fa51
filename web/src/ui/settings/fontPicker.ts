// What the installed-font picker shows and how its search field's keys move it, apart
// from the drawing so that it can be checked without a browser.

import { grouped } from "../format";

export interface InstalledFont {
  family: string;
  mono: boolean;
}

// null while the list loads; "error" once reading it failed.
export type FontList = InstalledFont[] | null | "error";

export const FONT_ROW = 34;
export const FONT_LIST_HEIGHT = 204;
export const FONT_OVERSCAN = 6;

export function matchingFonts(fonts: FontList, search: string, monoOnly: boolean): InstalledFont[] {
  if (!Array.isArray(fonts)) return [];
  const needle = search.toLowerCase();
  return fonts.filter((f) => (!monoOnly || f.mono) && f.family.toLowerCase().includes(needle));
}

// The sentence in place of the rows, or null when there are rows.
export function listMessage(fonts: FontList, search: string, monoOnly: boolean, rows: number): string | null {
  if (fonts === null) return "Reading installed fonts…";
  if (fonts === "error") return "Couldn't read the fonts installed on this computer.";
  if (rows > 0) return null;
  if (search) return `No ${monoOnly ? "monospaced " : ""}fonts match “${search}”.`;
  return "No fonts found.";
}

export const searchPlaceholder = (fonts: FontList) => (Array.isArray(fonts) ? `Search ${grouped(fonts.length)} fonts` : "Search fonts");

// The chosen family's row when it is listed, else the first.
export function openingHighlight(rows: InstalledFont[], chosen: string | null): number {
  const at = chosen === null ? -1 : rows.findIndex((f) => f.family === chosen);
  return Math.max(at, 0);
}

export type PickerMove = { highlight: number } | { pick: string } | { clear: true } | { close: true } | null;

// A key pressed in the search field; null leaves the key to the field.
export function pickerKey(key: string, rows: InstalledFont[], highlight: number, search: string): PickerMove {
  const last = rows.length - 1;
  switch (key) {
    case "ArrowDown":
      return { highlight: Math.max(0, Math.min(last, highlight + 1)) };
    case "ArrowUp":
      return { highlight: Math.max(0, Math.min(last, highlight - 1)) };
    case "Enter": {
      const row = rows[highlight];
      return row ? { pick: row.family } : null;
    }
    case "Escape":
      return search ? { clear: true } : { close: true };
    default:
      return null;
  }
}

// The picker's button and the line under it: the chosen family and whether this
// computer has it.
export function pickerFace(fonts: FontList, chosen: string | null, inUse: boolean, fallback: string) {
  const notInstalled = chosen !== null && Array.isArray(fonts) && !fonts.some((f) => f.family === chosen);
  return {
    name: chosen ?? "Choose a font on this computer…",
    notInstalled,
    missing: inUse && notInstalled ? `${chosen} isn't installed on this computer, so Brimloft Rururazer is using ${fallback}.` : null,
  };
}
