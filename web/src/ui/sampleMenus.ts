// The key, tempo and collection menus shared by a sample's menu and the picked rows' menu,
// the tempo prompt, how a correction or a collection change reaches the backend, and copying.

import { api } from "../api/commands";
import type { Sample } from "../api/types";
import { keyName, trimmedNumber, type KeyMode } from "../music/keys";
import { useBrowser } from "../stores/browser";
import { usePrompt } from "../stores/dialogs";
import type { MenuItem } from "../stores/menu";
import { useLibrary } from "../stores/library";
import { toast, toastError } from "../stores/toasts";
import { newCollectionPrompt } from "./Sidebar";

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

// The clipboard, with a hidden text box and the copy command when the clipboard API refuses.
function copyWithSelection(text: string): boolean {
  if (typeof document === "undefined") return false;
  const box = document.createElement("textarea");
  box.value = text;
  box.setAttribute("readonly", "");
  box.style.position = "fixed";
  box.style.opacity = "0";
  const focused = document.activeElement as HTMLElement | null;
  document.body.appendChild(box);
  box.select();
  let ok = false;
  try {
    ok = document.execCommand("copy");
  } catch {
    ok = false;
  }
  box.remove();
  focused?.focus?.();
  return ok;
}

export async function copyText(text: string, what: string): Promise<boolean> {
  let ok = false;
  try {
    if (!navigator.clipboard) throw new Error("no clipboard");
    await navigator.clipboard.writeText(text);
    ok = true;
  } catch {
    ok = copyWithSelection(text);
  }
  if (ok) toast(`${what} copied`, "info");
  else toast("Couldn't copy to the clipboard");
  return ok;
}

const collectionName = (id: number): string | null => useLibrary.getState().collections.find((c) => c.id === id)?.name ?? null;

export async function addToCollection(collectionId: number, ids: number[]): Promise<void> {
  try {
    await api.addToCollection(collectionId, ids);
  } catch (e) {
    toastError(e);
    return;
  }
  await useLibrary.getState().refreshCollections();
  toast(`Added to ${collectionName(collectionId) ?? "collection"}`, "info");
}

export async function removeFromCollection(collectionId: number, ids: number[]): Promise<void> {
  if (ids.length === 0) return;
  const name = collectionName(collectionId) ?? "the collection";
  try {
    await api.removeFromCollection(collectionId, ids);
  } catch (e) {
    toastError(e);
    return;
  }
  if (ids.length > 1) useBrowser.getState().clearPicked();
  const reload = async () => {
    await useLibrary.getState().refreshCollections();
    useBrowser.getState().refresh();
  };
  await reload();
  const undo = async () => {
    try {
      await api.addToCollection(collectionId, ids);
    } catch (e) {
      toastError(e);
      return;
    }
    await reload();
  };
  toast(ids.length === 1 ? `Removed 1 sample from ${name}` : `Removed ${ids.length} samples from ${name}`, "info", { label: "Undo", run: () => void undo() });
}

// The collection shown in the list, when it shows one.
export function shownCollection(): number | null {
  const v = useBrowser.getState().view;
  return v.type === "collection" ? v.id : null;
}

export function collectionMenu(ids: number[], member: number[] = []): MenuItem[] {
  const collections = useLibrary.getState().collections;
  const items: MenuItem[] = collections.map((c) => ({
    label: c.name,
    color: c.color,
    checked: member.includes(c.id),
    onSelect: () => void addToCollection(c.id, ids),
  }));
  if (items.length) items.push("separator");
  items.push({ label: "New collection…", onSelect: () => newCollectionPrompt(ids) });
  return items;
}
