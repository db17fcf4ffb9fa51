// How the filters are written: the chips' labels, the "As a search" words, tag entry,
// the sort orders and the range sliders' scales. Pure functions only.

import { keyFilterLabel, keyName, SUBDIVISION_NAMES, trimmedNumber, type KeyMode } from "../music/keys";
import type { FilterFields } from "../stores/browser";

export const CATEGORIES = ["Kick", "Snare", "Clap", "Hat", "Perc", "Drums", "Bass", "Synth", "Pad", "Melody", "Strings", "Brass", "FX"];

export interface SortOrder {
  key: string;
  label: string;
  group: string | null;
  directions: [string, string] | null; // ascending, descending
}

export const SORT_ORDERS: SortOrder[] = [
  { key: "relevance", label: "Best match", group: null, directions: null },
  { key: "bpm", label: "Tempo", group: "Sound", directions: ["Slowest first", "Fastest first"] },
  { key: "key", label: "Key (Camelot)", group: "Sound", directions: ["1A to 12B", "12B to 1A"] },
  { key: "fit", label: "Fit to the key", group: "Sound", directions: null },
  { key: "duration", label: "Length", group: "Sound", directions: ["Shortest first", "Longest first"] },
  { key: "name", label: "Name", group: "File", directions: ["A to Z", "Z to A"] },
  { key: "created", label: "Date created", group: "File", directions: ["Oldest first", "Newest first"] },
  { key: "added", label: "Recently added", group: "Your library", directions: null },
  { key: "played", label: "Recently played", group: "Your library", directions: null },
  { key: "random", label: "Shuffled", group: "", directions: null },
];

export function sortOrder(key: string): SortOrder {
  return SORT_ORDERS.find((o) => o.key === key) ?? SORT_ORDERS[0];
}

// Picking the current order again keeps its direction; a new one starts newest first
// for the two date orders and ascending for the rest.
export function pickedSort(current: { sort: string; desc: boolean }, key: string): { sort: string; desc: boolean } {
  if (key === current.sort) return { sort: key, desc: current.desc };
  return { sort: key, desc: key === "added" || key === "created" };
}

export const TEMPO_PRESETS: { label: string; min: number; max: number }[] = [
  { label: "Hip-hop", min: 80, max: 100 },
  { label: "House", min: 120, max: 128 },
  { label: "Techno", min: 125, max: 140 },
  { label: "Trap", min: 130, max: 150 },
  { label: "DnB", min: 165, max: 178 },
];

export const LENGTH_PRESETS: { label: string; min: number | null; max: number | null }[] = [
  { label: "Hits < 1 s", min: null, max: 1 },
  { label: "1–4 s", min: 1, max: 4 },
  { label: "4–16 s", min: 4, max: 16 },
  { label: "16 s +", min: 16, max: null },
];

export const FORMATS = ["wav", "aiff", "flac", "mp3", "ogg", "m4a", "caf"];
export const SAMPLE_RATES = [44100, 48000, 88200, 96000];

export const rateChip = (hz: number) => `${trimmedNumber(hz / 1000, 1)}k`;

function rangeLabel(min: string | null, max: string | null): string {
  if (min !== null && max !== null) return min === max ? min : `${min}–${max}`;
  if (max !== null) return `≤ ${max}`;
  if (min !== null) return `≥ ${min}`;
  return "";
}

export function tempoLabel(min: number | null, max: number | null): string {
  return rangeLabel(min === null ? null : trimmedNumber(min), max === null ? null : trimmedNumber(max));
}

function lengthParts(seconds: number): { value: string; unit: string } {
  if (seconds < 1) return { value: String(Math.round(seconds * 1000)), unit: "ms" };
  if (seconds < 10) return { value: trimmedNumber(seconds, 1), unit: "s" };
  if (seconds < 60) return { value: String(Math.round(seconds)), unit: "s" };
  return { value: String(Math.round(seconds / 60)), unit: "min" };
}

export function lengthWord(seconds: number): string {
  const p = lengthParts(seconds);
  return `${p.value} ${p.unit}`;
}

export function lengthLabel(min: number | null, max: number | null): string {
  if (min !== null && max !== null) {
    const lo = lengthParts(min);
    const hi = lengthParts(max);
    if (lo.unit === hi.unit) return `${lo.value}–${hi.value} ${hi.unit}`;
    return `${lo.value} ${lo.unit}–${hi.value} ${hi.unit}`;
  }
  return rangeLabel(min === null ? null : lengthWord(min), max === null ? null : lengthWord(max));
}

export function localDay(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

function midnight(d: Date): number {
  return Math.floor(new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime() / 1000);
}

// The date presets' starts, local midnight, for the given moment.
export function datePresets(now: Date): { label: string; from: number }[] {
  const daysAgo = (n: number) => midnight(new Date(now.getFullYear(), now.getMonth(), now.getDate() - n));
  return [
    { label: "Today", from: daysAgo(0) },
    { label: "Last 7 days", from: daysAgo(6) },
    { label: "Last 30 days", from: daysAgo(29) },
    { label: "This year", from: midnight(new Date(now.getFullYear(), 0, 1)) },
  ];
}

// The local midnight starting a "YYYY-MM-DD" day, or null for an empty or broken field.
export function dayStart(day: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  return midnight(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
}

// The local midnight ending a day: the start of the next calendar day (days around a
// clock change are not 86,400 s long).
export function dayEnd(day: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  return midnight(new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + 1));
}

export function dateLabel(from: number | null, to: number | null, now: Date): string {
  if (to === null && from !== null) {
    const preset = datePresets(now).find((p) => p.from === from);
    if (preset) return preset.label;
  }
  const lastDay = to === null ? null : localDay(to - 1);
  if (from !== null && lastDay !== null) {
    const first = localDay(from);
    return first === lastDay ? first : `${first} – ${lastDay}`;
  }
  if (lastDay !== null) return `Until ${lastDay}`;
  if (from !== null) return `Since ${localDay(from)}`;
  return "";
}

function rangeWords(prefix: string, min: number | null, max: number | null, unit = ""): string | null {
  const n = (v: number) => trimmedNumber(v) + unit;
  if (min !== null && max !== null) return `${prefix}:${trimmedNumber(min)}-${n(max)}`;
  if (max !== null) return `${prefix}:<${n(max)}`;
  if (min !== null) return `${prefix}:>${n(min)}`;
  return null;
}

// The filters as search words; filters without words (half and double time, rates,
// dates, the key's other options) are left out.
export function searchText(categories: string[], f: FilterFields): string {
  const words: string[] = categories.map((c) => `cat:${c.toLowerCase()}`);
  const bpm = rangeWords("bpm", f.bpmMin, f.bpmMax);
  if (bpm) words.push(bpm);
  if (f.key) words.push(`key:${keyName(f.key.pc, f.key.mode as KeyMode)}${f.key.compatible ? "+" : ""}`);
  if (f.subdivisions.length) words.push(`sub:${f.subdivisions.join(",")}`);
  const len = rangeWords("len", f.durMin, f.durMax, "s");
  if (len) words.push(len);
  for (const ext of f.formats) words.push(`ext:${ext}`);
  if (f.channels === 1) words.push("is:mono");
  else if (f.channels === 2) words.push("is:stereo");
  for (const t of f.tags) words.push(`tag:${t}`);
  for (const t of f.excludeTags) words.push(`-tag:${t}`);
  return words.join("  ");
}

export const subdivisionText = (subs: number[]) => subs.map((s) => SUBDIVISION_NAMES[s] ?? String(s)).join(", ");

// A typed tag: a leading hyphen (or the minus sign the placeholder shows) excludes it.
export function parseTag(typed: string): { tag: string; exclude: boolean } | null {
  const trimmed = typed.trim();
  const exclude = /^[-−]/.test(trimmed);
  const tag = trimmed
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return tag ? { tag, exclude } : null;
}

// Adding a tag to one list takes it out of the other.
export function addTag(f: Pick<FilterFields, "tags" | "excludeTags">, tag: string, exclude: boolean): Pick<FilterFields, "tags" | "excludeTags"> {
  const tags = f.tags.filter((t) => t !== tag);
  const excludeTags = f.excludeTags.filter((t) => t !== tag);
  if (exclude) excludeTags.push(tag);
  else tags.push(tag);
  return { tags, excludeTags };
}

// The range sliders' scales: a position 0..1 across the track and back.
export interface SliderScale {
  at: (position: number) => number;
  position: (value: number) => number;
  round: (value: number) => number;
}

export const TEMPO_SCALE: SliderScale = {
  at: (p) => 40 + p * 180,
  position: (v) => (v - 40) / 180,
  round: (v) => Math.round(v),
};

export const LENGTH_SCALE: SliderScale = {
  at: (p) => 0.05 * 2400 ** p,
  position: (v) => Math.log(v / 0.05) / Math.log(2400),
  round: (v) => (v < 1 ? Math.round(v * 100) / 100 : v < 10 ? Math.round(v * 10) / 10 : Math.round(v)),
};

export function sliderPositions(scale: SliderScale, low: number | null, high: number | null): [number, number] {
  const clamp = (p: number) => Math.max(0, Math.min(1, p));
  return [low === null ? 0 : clamp(scale.position(low)), high === null ? 1 : clamp(scale.position(high))];
}

// Near the ends a thumb leaves its side of the range open.
export function sliderValues(scale: SliderScale, low: number, high: number): [number | null, number | null] {
  return [low <= 0.004 ? null : scale.round(scale.at(low)), high >= 0.996 ? null : scale.round(scale.at(high))];
}

// An arrow key's move of one thumb: never past the other thumb or the ends.
export function stepThumb(positions: [number, number], thumb: 0 | 1, delta: number): [number, number] {
  const [lo, hi] = positions;
  if (thumb === 0) return [Math.max(0, Math.min(hi, lo + delta)), hi];
  return [lo, Math.min(1, Math.max(lo, hi + delta))];
}

// Which facet bucket's centre lies inside a range.
export function tempoBucketIn(i: number, min: number | null, max: number | null): boolean {
  const c = 40 + (i + 0.5) * 2.5;
  return (min === null || c >= min) && (max === null || c <= max);
}

export function lengthBucketIn(i: number, min: number | null, max: number | null): boolean {
  const c = LENGTH_SCALE.at((i + 0.5) / 48);
  return (min === null || c >= min) && (max === null || c <= max);
}

// The text of the filter pop-up's footer where there are no search words.
export function footerText(categories: string[], f: FilterFields): { text: string; words: boolean } {
  const text = searchText(categories, f);
  if (text) return { text, words: true };
  if (f.createdFrom !== null || f.createdTo !== null) return { text: "Date created can't be typed as a search yet", words: false };
  return { text: "No filters yet", words: false };
}

export type Section = "tempo" | "subdivision" | "key" | "length" | "audio" | "created" | "tags";

export interface Chip {
  id: string;
  label: string;
  value: string;
  mono: boolean;
  section: Section;
  removeLabel: string;
  clear: Partial<FilterFields>;
}

// The active filters as chips, in the bar's order; each knows what removing it clears.
export function filterChips(f: FilterFields, now: Date): Chip[] {
  const out: Chip[] = [];
  const add = (id: string, label: string, value: string, section: Section, clear: Partial<FilterFields>, mono = false, removeLabel?: string) =>
    out.push({ id, label, value, mono, section, clear, removeLabel: removeLabel ?? `Remove ${label.toLowerCase()} filter` });
  if (f.bpmMin !== null || f.bpmMax !== null)
    add("tempo", "Tempo", tempoLabel(f.bpmMin, f.bpmMax) + (f.halfDouble ? " ×½×2" : ""), "tempo", { bpmMin: null, bpmMax: null, halfDouble: false }, true);
  if (f.subdivisions.length) add("subdivision", "Subdivision", subdivisionText(f.subdivisions), "subdivision", { subdivisions: [] });
  if (f.key) add("key", "Key", keyFilterLabel({ pc: f.key.pc, mode: f.key.mode as KeyMode, compatible: f.key.compatible }), "key", { key: null });
  if (f.durMin !== null || f.durMax !== null) add("length", "Length", lengthLabel(f.durMin, f.durMax), "length", { durMin: null, durMax: null }, true);
  if (f.formats.length) add("format", "Format", f.formats.map((x) => x.toUpperCase()).join(", "), "audio", { formats: [] });
  if (f.channels !== null) add("channels", "Channels", f.channels === 1 ? "Mono" : "Stereo", "audio", { channels: null });
  if (f.sampleRates.length) add("rate", "Rate", f.sampleRates.map(rateChip).join(", "), "audio", { sampleRates: [] });
  if (f.createdFrom !== null || f.createdTo !== null) add("created", "Created", dateLabel(f.createdFrom, f.createdTo, now), "created", { createdFrom: null, createdTo: null });
  for (const t of f.tags) add(`tag:${t}`, "Tag", t, "tags", { tags: f.tags.filter((x) => x !== t) }, false, `Remove tag ${t}`);
  for (const t of f.excludeTags)
    add(`without:${t}`, "Without", t, "tags", { excludeTags: f.excludeTags.filter((x) => x !== t) }, false, `Stop excluding ${t}`);
  return out;
}

// Picking the key that is set clears it; another key keeps the current options, and a
// first key starts with compatible keys, unpitched samples and root notes in the scale.
export function pickedKey(current: FilterFields["key"], key: { pc: number; mode: number }): FilterFields["key"] {
  if (current && current.pc === key.pc && current.mode === key.mode) return null;
  const options = current
    ? { compatible: current.compatible, includeUnpitched: current.includeUnpitched, rootInScale: current.rootInScale, byNotes: current.byNotes }
    : { compatible: true, includeUnpitched: true, rootInScale: true, byNotes: false };
  return { pc: key.pc, mode: key.mode, ...options };
}

// A pointer on the track, as a position 0..1.
export function trackPosition(clientX: number, left: number, width: number): number {
  return Math.max(0, Math.min(1, (clientX - left) / Math.max(1, width)));
}

// A press takes the nearer thumb, the lower one on a tie.
export function nearerThumb(positions: [number, number], p: number): 0 | 1 {
  return Math.abs(p - positions[0]) <= Math.abs(p - positions[1]) ? 0 : 1;
}

// A dragged thumb stays on its side of the other.
export function dragThumb(positions: [number, number], thumb: 0 | 1, p: number): [number, number] {
  return thumb === 0 ? [Math.min(p, positions[1]), positions[1]] : [positions[0], Math.max(p, positions[0])];
}
