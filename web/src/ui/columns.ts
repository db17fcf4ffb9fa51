// The sample list's columns, their layout and how each cell writes its value, and the
// key fit of a row against the key being looked for. Pure functions only.

import type { Sample } from "../api/types";
import { compatibleKeys, keyLabel, scaleOf, type Key, type KeyMode } from "../music/keys";
import { keyShift } from "../music/plan";
import { grouped } from "./format";

export interface Column {
  id: string;
  menu: string;
  header: string;
  group: "Sound" | "Music" | "File" | "Library";
  width: number;
  align: "left" | "right";
  sort: string | null;
  shown: boolean;
}

export const COLUMNS: Column[] = [
  { id: "waveform", menu: "Waveform", header: "Waveform", group: "Sound", width: 180, align: "left", sort: null, shown: true },
  { id: "category", menu: "Category", header: "Category", group: "Sound", width: 84, align: "left", sort: null, shown: true },
  { id: "bpm", menu: "Tempo (BPM)", header: "BPM", group: "Music", width: 60, align: "right", sort: "bpm", shown: true },
  { id: "key", menu: "Key", header: "Key", group: "Music", width: 64, align: "left", sort: "key", shown: true },
  { id: "subdivision", menu: "Subdivision", header: "Subdivision", group: "Music", width: 105, align: "left", sort: null, shown: true },
  { id: "length", menu: "Length", header: "Length", group: "Sound", width: 64, align: "right", sort: "duration", shown: true },
  { id: "created", menu: "Date created", header: "Created", group: "Library", width: 84, align: "left", sort: "created", shown: true },
  { id: "tags", menu: "Tags", header: "Tags", group: "Library", width: 150, align: "left", sort: null, shown: true },
  { id: "added", menu: "Date added", header: "Added", group: "Library", width: 84, align: "left", sort: "added", shown: false },
  { id: "format", menu: "Format", header: "Format", group: "File", width: 52, align: "left", sort: null, shown: false },
  { id: "rate", menu: "Sample rate", header: "Rate", group: "File", width: 64, align: "right", sort: null, shown: false },
  { id: "bits", menu: "Bit depth", header: "Bits", group: "File", width: 52, align: "right", sort: null, shown: false },
  { id: "channels", menu: "Channels", header: "Channels", group: "File", width: 64, align: "left", sort: null, shown: false },
  { id: "loudness", menu: "Loudness", header: "Loudness", group: "Sound", width: 80, align: "right", sort: null, shown: false },
  { id: "plays", menu: "Times played", header: "Plays", group: "Library", width: 48, align: "right", sort: null, shown: false },
];

export const COLUMN_GROUPS = ["Sound", "Music", "File", "Library"] as const;
export const KEY_FIT_WIDTH = 92;

export interface ColumnSetting {
  id: string;
  visible: boolean;
}

export const columnById = (id: string) => COLUMNS.find((c) => c.id === id);

// The stored layout, read leniently: unknown ids go, missing columns come back with
// their default visibility ("subdivision" beside "key", the others at the end).
export function readColumns(stored: ColumnSetting[] | null): ColumnSetting[] {
  if (!stored) return COLUMNS.map((c) => ({ id: c.id, visible: c.shown }));
  const out: ColumnSetting[] = [];
  for (const e of stored) if (columnById(e.id) && !out.some((o) => o.id === e.id)) out.push({ id: e.id, visible: !!e.visible });
  for (const c of COLUMNS) {
    if (out.some((o) => o.id === c.id)) continue;
    const entry = { id: c.id, visible: c.shown };
    const key = out.findIndex((o) => o.id === "key");
    if (c.id === "subdivision" && key >= 0) out.splice(key + 1, 0, entry);
    else out.push(entry);
  }
  return out;
}

// Moving a column one place as the columns show: past its shown neighbour, hidden ones
// staying put. The same list when the columns cannot show in that order (in a narrow
// list tempo and key stay first).
export function moveColumn(list: ColumnSetting[], id: string, direction: -1 | 1, narrow: Narrow = null): ColumnSetting[] {
  const shown = shownOrder(list, narrow);
  const at = shown.indexOf(id);
  const neighbour = shown[at + direction];
  if (at < 0 || !neighbour) return list;
  const out = list.filter((c) => c.id !== id);
  const n = out.findIndex((c) => c.id === neighbour);
  out.splice(direction > 0 ? n + 1 : n, 0, list.find((c) => c.id === id)!);
  return showsAs(out, narrow, placed(shown, id, at + direction)) ? out : list;
}

// `shown` with `id` moved to index `to`.
function placed(shown: string[], id: string, to: number): string[] {
  const rest = shown.filter((x) => x !== id);
  rest.splice(to, 0, id);
  return rest;
}

const showsAs = (list: ColumnSetting[], narrow: Narrow, want: string[]) => {
  const got = shownOrder(list, narrow);
  return got.length === want.length && got.every((id, i) => id === want[i]);
};

export interface RowLayout {
  columns: Column[]; // in the order they show
  waveform: number; // 0 while hidden
  width: number;
  // The name's least width: more than 220 px in rows wider than the list, so that the
  // columns in view at first end whole before the column chooser.
  name: number;
  keyFit: boolean; // the key column is wider while fit marks show
  narrow: Narrow;
}

// How a list too narrow for tempo and key makes room for them: first the waveform
// column gives way, then tempo and key move up beside the name.
export type Narrow = null | "no-waveform" | "music-first";
const MUSIC = ["bpm", "key"];

// Where the name's least width ends (the left padding, the play button, the star and
// the gaps before them), and what the sticky column chooser takes at the right with the
// gap before it. Each row ends in a cell as wide as the chooser (the drag handle), so the
// header's columns lie over the rows' and the chooser has a cell of its own.
const NAME_END = 318;
const NAME_WIDTH = 220;
const CHOOSER = 32;
const HEADER_END = CHOOSER + 16;
const ROW_FIXED = NAME_END + 16 + CHOOSER;

// The ids of the columns as they show, in order.
export function shownOrder(list: ColumnSetting[], narrow: Narrow): string[] {
  const visible = list.filter((c) => c.visible).map((c) => c.id);
  if (narrow === null) return visible;
  const rest = visible.filter((id) => id !== "waveform");
  if (narrow === "no-waveform") return rest;
  return [...rest.filter((id) => MUSIC.includes(id)), ...rest.filter((id) => !MUSIC.includes(id))];
}

// The fixed parts take their widths; the waveform takes what is left in 3 px steps
// between 96 and 180 px; the row never gets narrower than that and scrolls sideways.
// Tempo and key stay in view while they can: when they would end past the list's edge
// the waveform gives way, and when that is not enough they show first. Rows wider than
// the list widen the name until the last column in view ends the chooser's gap before
// the chooser: no column shows cut at the list's edge before it is scrolled.
export function rowLayout(settings: ColumnSetting[], listWidth: number, keyFit: boolean): RowLayout {
  const width = (c: Column) => (c.id === "key" && keyFit ? KEY_FIT_WIDTH : c.width);
  const lay = (narrow: Narrow) => {
    const columns = shownOrder(settings, narrow).map((id) => columnById(id)!);
    let fixed = ROW_FIXED;
    let hasWave = false;
    for (const c of columns) {
      fixed += 16;
      if (c.id === "waveform") hasWave = true;
      else fixed += width(c);
    }
    const waveform = hasWave ? Math.max(96, Math.min(180, Math.floor((listWidth - fixed) / 3) * 3)) : 0;
    // Where each column ends, and the last of tempo and key (0 when neither shows).
    let end = NAME_END;
    let musicEnd = 0;
    const ends: number[] = [];
    for (const c of columns) {
      end += 16 + (c.id === "waveform" ? waveform : width(c));
      ends.push(end);
      if (MUSIC.includes(c.id)) musicEnd = end;
    }
    const rows = fixed + waveform;
    let name = NAME_WIDTH;
    if (listWidth > 0 && rows > listWidth) {
      const room = listWidth - HEADER_END;
      const last = [NAME_END, ...ends].filter((e) => e <= room).pop();
      if (last !== undefined) name += room - last;
    }
    const layout = { columns, waveform, width: Math.max(rows + name - NAME_WIDTH, listWidth), name, keyFit, narrow };
    return { layout, fits: musicEnd + HEADER_END <= listWidth };
  };
  const normal = lay(null);
  // Before the list is measured, and when tempo and key are in view, nothing gives way.
  if (listWidth <= 0 || normal.fits) return normal.layout;
  const noWave = lay("no-waveform");
  return noWave.fits ? noWave.layout : lay("music-first").layout;
}

export function cellWidth(c: Column, layout: RowLayout): number {
  if (c.id === "waveform") return layout.waveform;
  if (c.id === "key" && layout.keyFit) return KEY_FIT_WIDTH;
  return c.width;
}

export type Fit = "in" | "relative" | "fits" | "off";

export interface KeyFit {
  fit: Fit;
  shift: number;
  mark: string;
  tooltip: string;
}

export interface ReferenceKey extends Key {
  compatible: boolean;
}

export function keyFitOf(sample: Pick<Sample, "keyPc" | "keyMode">, ref: ReferenceKey | null): KeyFit | null {
  if (!ref || sample.keyPc === null || sample.keyMode === null) return null;
  const pc = ((sample.keyPc % 12) + 12) % 12;
  let fits: boolean;
  let isIn: boolean;
  if (sample.keyMode === 2) {
    fits = scaleOf(ref.mode).some((s) => (ref.pc + s) % 12 === pc);
    isIn = pc === ref.pc;
  } else {
    const set = ref.compatible ? compatibleKeys(ref) : [{ pc: ref.pc, mode: ref.mode }];
    fits = set.some((k) => k.pc === pc && k.mode === sample.keyMode);
    isIn = pc === ref.pc && sample.keyMode === ref.mode;
  }
  const shift = keyShift(sample, ref);
  const fit: Fit = isIn ? "in" : fits ? (shift === 0 ? "relative" : "fits") : "off";
  const mark = fit === "in" ? "in key" : fit === "off" && shift !== 0 ? `${shift > 0 ? "+" : "−"}${Math.abs(shift)} st` : fit;
  const label = keyLabel(ref);
  let tooltip = { in: `In ${label}.`, relative: `Relative of ${label}, the same notes.`, fits: `Fits ${label}.`, off: `Doesn't fit ${label}.` }[fit];
  if (shift !== 0) {
    const n = Math.abs(shift);
    tooltip += ` Match key moves it ${shift > 0 ? "up" : "down"} ${n} semitone${n === 1 ? "" : "s"}.`;
  }
  return { fit, shift, mark, tooltip };
}

// The key filter wins; else the project key, taken with its compatible keys.
export function referenceKey(filter: { pc: number; mode: number; compatible?: boolean } | null, project: { pc: number; mode: number } | null): ReferenceKey | null {
  if (filter) return { pc: filter.pc, mode: filter.mode as KeyMode, compatible: !!filter.compatible };
  if (project) return { pc: project.pc, mode: project.mode as KeyMode, compatible: true };
  return null;
}

const two = (n: number) => String(n).padStart(2, "0");

export function localDate(unix: number | null): string {
  if (unix === null) return "—";
  const d = new Date(unix * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function localDateTime(unix: number | null): string {
  if (unix === null) return "";
  const d = new Date(unix * 1000);
  return `${localDate(unix)} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function lengthCell(row: Pick<Sample, "kind" | "duration" | "beats" | "barBeats">): string {
  if (row.kind === "midi") {
    if (row.beats === null) return "—";
    const bars = Math.round((row.beats / (row.barBeats || 4)) * 100) / 100;
    return `${bars} bar${bars === 1 ? "" : "s"}`;
  }
  if (row.duration === null || !Number.isFinite(row.duration)) return "—";
  if (row.duration < 60) return `${row.duration.toFixed(2)} s`;
  const whole = Math.round(row.duration);
  return `${Math.floor(whole / 60)}:${two(whole % 60)}`;
}

export const rateCell = (hz: number | null) => (hz === null ? "—" : `${Math.round(hz / 100) / 10} kHz`);
export const bitsCell = (bits: number | null) => (bits === null ? "—" : `${bits}-bit`);
export const channelsCell = (n: number | null) => (n === null ? "—" : n === 1 ? "Mono" : n === 2 ? "Stereo" : `${n} ch`);
export const loudnessCell = (lufs: number | null) =>
  lufs === null || !Number.isFinite(lufs) ? "—" : `${lufs < 0 ? "−" : ""}${Math.abs(lufs).toFixed(1)} LUFS`;
export const playsCell = (n: number | null) => (n === null ? "—" : grouped(n));

// The small line under a name: where the sample lives.
export function folderLine(row: Pick<Sample, "dir" | "pack">, sourceName: string | null): string {
  const parts = row.dir.split("/").filter(Boolean);
  if (parts.length > 1) return `${parts[0]}  ›  ${parts[parts.length - 1]}`;
  return row.pack ?? parts[0] ?? sourceName ?? "";
}

export function tagsCell(tags: string[]): { shown: string[]; more: string; tooltip: string } {
  return {
    shown: tags.slice(0, 2),
    more: tags.length > 2 ? `+${tags.length - 2}` : "",
    tooltip: tags.length > 2 ? tags.join(", ") : "",
  };
}

// The header's accessible name for a sorting column.
export function sortLabel(label: string, current: boolean, desc: boolean): string {
  if (current) return `${label}, sorted ${desc ? "descending" : "ascending"}`;
  return `Sort by ${label.charAt(0).toLowerCase()}${label.slice(1)}`;
}

// Where a dragged header lands: before the first visible header whose middle lies right
// of the pointer, or after the last (the count of headers).
export function dropSlot(middles: number[], x: number): number {
  const i = middles.findIndex((m) => m > x);
  return i < 0 ? middles.length : i;
}

// Moves a column to a slot among the shown columns (before the slot's column, or after
// the last); hidden columns keep their places. The same list when nothing moves.
export function moveColumnTo(list: ColumnSetting[], id: string, slot: number, narrow: Narrow = null): ColumnSetting[] {
  const shown = shownOrder(list, narrow);
  const at = shown.indexOf(id);
  if (at < 0 || slot === at || slot === at + 1) return list;
  const out = list.filter((c) => c.id !== id);
  const moved = list.find((c) => c.id === id)!;
  if (slot >= shown.length) out.splice(out.findIndex((c) => c.id === shown[shown.length - 1]) + 1, 0, moved);
  else out.splice(out.findIndex((c) => c.id === shown[slot]), 0, moved);
  return showsAs(out, narrow, placed(shown, id, slot > at ? slot - 1 : slot)) ? out : list;
}
