// New file names from a pattern: tokens filled in from each sample, empty tokens taking
// their separators with them, then checks that the name can exist on every drive.

import type { Sample } from "../../api/types";
import { keyForms, keyStyleText, trimmedNumber } from "../../music/keys";
import type { RenameOptions } from "../../stores/prefs";

export type { RenameOptions };

export const DEFAULT_RENAME: RenameOptions = {
  template: "{name}_{bpm}_{key}",
  keyStyle: "short",
  relativeMajor: false,
  bpmWhole: true,
  bpmSuffix: false,
  dateStyle: "ymd",
  skipExisting: true,
  numberFrom: 1,
  numberDigits: 1,
  numberEach: "selection",
};

export const withDefaults = (o: Partial<RenameOptions> | null | undefined): RenameOptions => ({ ...DEFAULT_RENAME, ...(o ?? {}) });

export type TokenId = "name" | "folder" | "collection" | "n" | "key" | "bpm" | "date" | "category";
export const TOKENS: { id: TokenId; label: string; title: string }[] = [
  { id: "name", label: "Name", title: "The file's name as it is now, without the extension" },
  { id: "folder", label: "Folder", title: "The name of the folder the file is in" },
  { id: "collection", label: "Collection", title: "The name of the collection you're renaming from" },
  { id: "n", label: "Number", title: "1, 2, 3… in the order the list shows, set up below" },
  { id: "key", label: "Key", title: "The key shown in Brimloft Rururazer, written in the style below" },
  { id: "bpm", label: "BPM", title: "The tempo shown in Brimloft Rururazer" },
  { id: "date", label: "Date created", title: "The day the file was created" },
  { id: "category", label: "Category", title: "Kick, Bass, Vocal…" },
];
// The words a pattern may use for each token: its id, and for the number the word its
// chip reads, as people type what the chip says.
const TOKEN_WORDS: Record<TokenId, string[]> = {
  name: ["name"],
  folder: ["folder"],
  collection: ["collection"],
  n: ["n", "number"],
  key: ["key"],
  bpm: ["bpm"],
  date: ["date"],
  category: ["category"],
};
const TOKEN_OF = new Map<string, TokenId>(Object.entries(TOKEN_WORDS).flatMap(([id, words]) => words.map((w) => [w, id as TokenId] as const)));
const tokenPattern = (id: TokenId) => `\\{(?:${TOKEN_WORDS[id].join("|")})\\}`;

export const PRESETS: { label: string; template: string }[] = [
  { label: "Name, then tempo and key", template: "{name}_{bpm}_{key}" },
  { label: "Tempo and key, then name", template: "{bpm}_{key}_{name}" },
  { label: "Name (key, tempo BPM)", template: "{name} ({key}, {bpm} BPM)" },
  { label: "Name with date created", template: "{name}_{date}" },
  { label: "Key, tempo and date", template: "{name}_{key}_{bpm}_{date}" },
  { label: "Folder name and number", template: "{folder} {n}" },
  { label: "Collection name and number", template: "{collection} {n}" },
];

const SEPARATORS = /^[\s_\-.,]+$/;
const SEP_CLASS = "[\\s_\\-.,]";

export function hasToken(template: string, id: TokenId): boolean {
  return new RegExp(tokenPattern(id), "i").test(template);
}

export function tempoWords(bpm: number | null, whole: boolean): string {
  if (!bpm) return "";
  return whole ? String(Math.round(bpm)) : trimmedNumber(bpm);
}

export function dateWords(created: number | null | undefined, style: RenameOptions["dateStyle"]): string {
  if (created === null || created === undefined) return "";
  const d = new Date(created * 1000);
  const y = String(d.getFullYear()).padStart(4, "0");
  const m = String(d.getMonth() + 1).padStart(2, "0");
  const day = String(d.getDate()).padStart(2, "0");
  switch (style) {
    case "ymd":
      return `${y}-${m}-${day}`;
    case "compact":
      return `${y}${m}${day}`;
    case "dmy":
      return `${day}-${m}-${y}`;
    case "mdy":
      return `${m}-${day}-${y}`;
  }
}

const nameWords = (name: string) => name.toLowerCase().split(/[\s_\-.,()[\]{}]+/).filter(Boolean);

// The tempo and the key a name already carries are left out.
function alreadyHas(sample: Sample, tempo: string, key: string): { tempo: boolean; key: boolean } {
  const words = nameWords(sample.name);
  const set = new Set(words);
  let hasTempo = false;
  if (tempo && sample.bpm) {
    const forms = [tempo.toLowerCase(), String(Math.round(sample.bpm)), trimmedNumber(sample.bpm)];
    hasTempo = forms.some((f) => set.has(f) || set.has(`${f}bpm`));
  }
  let hasKey = false;
  if (key) {
    const joined = ` ${words.join(" ")} `;
    hasKey = keyForms(sample).some((f) => (f.includes(" ") ? joined.includes(` ${f} `) : set.has(f)));
  }
  return { tempo: hasTempo, key: hasKey };
}

export interface NameInput {
  sample: Sample;
  number: number | null;
  collection: string | null;
  created: number | null;
}

function tokenValue(id: TokenId, input: NameInput, o: RenameOptions): string {
  const s = input.sample;
  switch (id) {
    case "name":
      return s.name;
    case "folder": {
      const parts = s.dir.split("/").filter(Boolean);
      return parts.length ? parts[parts.length - 1] : (s.pack ?? "");
    }
    case "collection":
      return input.collection ?? "";
    case "n":
      return input.number === null ? "" : String(input.number).padStart(o.numberDigits, "0");
    case "key":
      return keyStyleText(s, o.keyStyle, o.relativeMajor);
    case "bpm":
      return tempoWords(s.bpm, o.bpmWhole);
    case "date":
      return dateWords(input.created, o.dateStyle);
    case "category":
      return s.category ?? "";
  }
}

type Part = { literal: true; text: string } | { literal: false; id: TokenId; text: string };

export function buildName(template: string, input: NameInput, o: RenameOptions): string {
  const parts: Part[] = [];
  const re = /\{(\w+)\}/g;
  let last = 0;
  for (let m = re.exec(template); m; m = re.exec(template)) {
    const id = TOKEN_OF.get(m[1].toLowerCase());
    if (!id) continue;
    if (m.index > last) parts.push({ literal: true, text: template.slice(last, m.index) });
    parts.push({ literal: false, id, text: tokenValue(id, input, o) });
    last = m.index + m[0].length;
  }
  if (last < template.length) parts.push({ literal: true, text: template.slice(last) });
  // Unknown words in braces were left inside the literal runs; merge neighbours.
  const merged: Part[] = [];
  for (const p of parts) {
    const prev = merged[merged.length - 1];
    if (p.literal && prev?.literal) prev.text += p.text;
    else merged.push({ ...p });
  }

  if (o.skipExisting) {
    const tempo = merged.find((p) => !p.literal && p.id === "bpm")?.text ?? "";
    const key = merged.find((p) => !p.literal && p.id === "key")?.text ?? "";
    const has = alreadyHas(input.sample, tempo, key);
    for (const p of merged) if (!p.literal && ((p.id === "bpm" && has.tempo) || (p.id === "key" && has.key))) p.text = "";
  }
  if (o.bpmSuffix) {
    merged.forEach((p, i) => {
      if (p.literal || p.id !== "bpm" || !p.text) return;
      const next = merged[i + 1];
      if (!(next && /^\s*bpm(?![a-z])/i.test(next.text))) p.text += " BPM";
    });
  }
  const dropped = new Set<number>();
  merged.forEach((p, i) => {
    if (p.literal || p.text) return;
    const before = merged[i - 1];
    const after = merged[i + 1];
    if (before?.literal && SEPARATORS.test(before.text)) dropped.add(i - 1);
    else if (after?.literal && SEPARATORS.test(after.text)) dropped.add(i + 1);
  });
  let out = merged.filter((_, i) => !dropped.has(i)).map((p) => p.text).join("");
  out = out
    .replace(/\s*\(\s*\)/g, "")
    .replace(/\s*\[\s*\]/g, "")
    .replace(/\(\s*[,;]/g, "(")
    .replace(/\s*[,;]\s*\)/g, ")")
    .replace(/ {2,}/g, " ")
    .replace(new RegExp(`^${SEP_CLASS}+|${SEP_CLASS}+$`, "g"), "");
  return out;
}

const FORBIDDEN = ["/", "\\", ":", "*", "?", '"', "<", ">", "|"];
export function validateName(name: string): string | null {
  if (name.trim() === "") return "Empty name";
  // eslint-disable-next-line no-control-regex
  if (FORBIDDEN.some((c) => name.includes(c)) || /[\u0000-\u001f]/.test(name)) return `Names can't contain ${FORBIDDEN.join(" ")}`;
  if (name.startsWith(".") || name.endsWith(".")) return "Names can't start or end with a dot";
  if (name.length > 200) return "Too long";
  if (/^(con|prn|aux|nul|com\d|lpt\d)$/i.test(name)) return "Windows keeps that name for itself";
  return null;
}

export const SAME_NAME = "Same name as another file here";

export interface PreviewRow {
  row: Sample;
  to: string;
  unchanged: boolean;
  problem: string | null;
}

export function previewRenames(rows: Sample[], o: RenameOptions, collection: string | null, dates: Record<number, number | null> | null): PreviewRow[] {
  const numbered = hasToken(o.template, "n");
  const counters = new Map<string, number>();
  const out = rows.map((row) => {
    let number: number | null = null;
    if (numbered) {
      const group = o.numberEach === "folder" ? `${row.sourceId}:${row.dir}` : "";
      number = counters.get(group) ?? o.numberFrom;
      counters.set(group, number + 1);
    }
    const to = buildName(o.template, { sample: row, number, collection, created: dates?.[row.id] ?? null }, o);
    if (to === row.name) return { row, to, unchanged: true, problem: null };
    return { row, to, unchanged: false, problem: row.online === false ? "Drive not connected" : validateName(to) };
  });
  const keyOf = (p: PreviewRow) => `${p.row.sourceId}\u0000${p.row.dir}\u0000${p.to.toLowerCase()}.${p.row.ext.toLowerCase()}`;
  const counts = new Map<string, number>();
  for (const p of out) counts.set(keyOf(p), (counts.get(keyOf(p)) ?? 0) + 1);
  for (const p of out) if (!p.unchanged && !p.problem && (counts.get(keyOf(p)) ?? 0) > 1) p.problem = SAME_NAME;
  return out;
}

// Takes a token out with the separator run before it (or after it, when none is before).
export function removeToken(template: string, id: TokenId): string {
  const re = new RegExp(`(${SEP_CLASS}*)${tokenPattern(id)}(${SEP_CLASS}*)`, "gi");
  return template.replace(re, (_m, before: string, after: string) => (before ? after : ""));
}

// Appends the number token after a space, unless the template is empty or ends with a separator.
export function addNumber(template: string): string {
  if (template === "" || new RegExp(`${SEP_CLASS}$`).test(template)) return `${template}{n}`;
  return `${template} {n}`;
}

export const sameOptions = (a: Partial<RenameOptions>, b: Partial<RenameOptions>) => {
  const x = withDefaults(a);
  const y = withDefaults(b);
  return (Object.keys(DEFAULT_RENAME) as (keyof RenameOptions)[]).every((k) => x[k] === y[k]);
};
