// The key and tempo menus shared by a sample's menu and the picked rows' menu, the tempo
// prompt, and how a correction reaches the backend.

import { api } from "../api/commands";
import type { Sample } from "../api/types";
import { keyName, trimmedNumber, type KeyMode } from "../music/keys";
import { useBrowser } from "../stores/browser";
import { usePrompt } from "../stores/dialogs";
import type { MenuItem } from "../stores/menu";
import { toast, toastError } from "../stores/toasts";

export const PRODUCT_FOUND = "Use what Brimloft Rururazer found";

// "123,5 BPM" reads as 123.5; anything that is no tempo between 20 and 999 is null.
export function parseTempo(text: string): number | null {
  const cleaned = text.replace(",", ".").replace(/\s*bpm\s*$/i, "").trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(cleaned)) return null;
  const bpm = Number(cleaned);
  return Number.isFinite(bpm) && bpm >= 20 && bpm <= 999 ? bpm : null;
}

export const halfAndDouble = (bpm: number) => ({ half: bpm / 2, double: bpm * 2 });

export async function applyValues(ids: number[], change: { tempo?: unknown; key?: unknown }): Promise<void> {
  try {
    const rows = (await api.setSampleValues(ids, change)) as Sample[];
    if (Array.isArray(rows)) useBrowser.getState().replaceRows(rows);
    useBrowser.getState().refresh();
    if (ids.length > 1) toast(`Updated ${ids.length} samples`, "info");
  } catch (e) {
    toastError(e);
  }
}

export function askTempo(ids: number[], rows: Sample[] | null): void {
  const one = rows && rows.length === 1 ? rows[0] : null;
  usePrompt.getState().ask({
    title: ids.length === 1 ? "Tempo" : `Tempo for ${ids.length} samples`,
    placeholder: "e.g. 124 or 123.45",
    initial: one && one.bpm !== null ? trimmedNumber(one.bpm) : "",
    confirm: "Set tempo",
    onSubmit: (text) => {
      const bpm = parseTempo(text);
      if (bpm === null) toast("Enter a tempo between 20 and 999 BPM");
      else void applyValues(ids, { tempo: { to: "bpm", bpm } });
    },
  });
}

const userSet = (rows: Sample[] | null, field: "bpmSource" | "keySource") => rows === null || rows.some((r) => r[field] === "user");

export function tempoMenu(ids: number[], rows: Sample[] | null): MenuItem[] {
  const one = rows && rows.length === 1 ? rows[0] : null;
  const items: MenuItem[] = [{ label: "Set tempo…", onSelect: () => askTempo(ids, rows) }];
  if (one && one.bpm !== null) {
    const { half, double } = halfAndDouble(one.bpm);
    items.push(
      { label: `Set to half (${trimmedNumber(half)})`, onSelect: () => void applyValues(ids, { tempo: { to: "bpm", bpm: half } }) },
      { label: `Set to double (${trimmedNumber(double)})`, onSelect: () => void applyValues(ids, { tempo: { to: "bpm", bpm: double } }) },
    );
  }
  items.push(
    "separator",
    { label: "No tempo", checked: !!one && one.bpmSource === "user" && one.bpm === null, onSelect: () => void applyValues(ids, { tempo: { to: "noTempo" } }) },
    { label: PRODUCT_FOUND, disabled: !userSet(rows, "bpmSource"), onSelect: () => void applyValues(ids, { tempo: { to: "detected" } }) },
  );
  return items;
}

const ROOTS = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

export function keyMenu(ids: number[], rows: Sample[] | null): MenuItem[] {
  const one = rows && rows.length === 1 ? rows[0] : null;
  const keys = (mode: KeyMode): MenuItem[] =>
    Array.from({ length: 12 }, (_, pc) => ({
      label: mode === 2 ? ROOTS[pc] : keyName(pc, mode),
      radio: true,
      checked: !!one && one.keyPc === pc && one.keyMode === mode,
      onSelect: () => void applyValues(ids, { key: { to: "key", pc, mode } }),
    }));
  return [
    { label: "Major", submenu: keys(0) },
    { label: "Minor", submenu: keys(1) },
    { label: "Root note", submenu: keys(2) },
    "separator",
    { label: "No key", checked: !!one && one.keySource === "user" && !one.key, onSelect: () => void applyValues(ids, { key: { to: "noKey" } }) },
    { label: PRODUCT_FOUND, disabled: !userSet(rows, "keySource"), onSelect: () => void applyValues(ids, { key: { to: "detected" } }) },
  ];
}
