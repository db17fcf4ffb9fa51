// How the interface writes keys, notes, tempos and drum roles, and how it reasons about
// keys (compatible keys, keys that fit a scale, the Camelot wheel). Pure functions only.

export type KeyMode = 0 | 1 | 2; // major, minor, root note only
export interface Key {
  pc: number;
  mode: KeyMode;
}

const MAJOR_NAMES = ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"];
const MINOR_NAMES = ["Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm"];
const ROOT_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const MINOR_ROOTS = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "G#", "A", "Bb", "B"];
const NOTE_NAMES = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];

export const MAJOR_SCALE = [0, 2, 4, 5, 7, 9, 11];
export const MINOR_SCALE = [0, 2, 3, 5, 7, 8, 10];

// Every pitch class is rounded and wrapped first: -1 is 11, 13 is 1.
export function pitchClass(pc: number): number {
  return ((Math.round(pc) % 12) + 12) % 12;
}

function mod12(n: number): number {
  return ((n % 12) + 12) % 12;
}

export function scaleOf(mode: KeyMode): number[] {
  return mode === 1 ? MINOR_SCALE : MAJOR_SCALE;
}

export function keyName(pc: number, mode: KeyMode): string {
  const p = pitchClass(pc);
  if (mode === 1) return MINOR_NAMES[p];
  if (mode === 2) return ROOT_NAMES[p];
  return MAJOR_NAMES[p];
}

function longRoot(pc: number, mode: KeyMode): string {
  const p = pitchClass(pc);
  return mode === 1 ? MINOR_ROOTS[p] : MAJOR_NAMES[p];
}

export function keyLongName(pc: number, mode: KeyMode): string {
  return `${longRoot(pc, mode)} ${mode === 1 ? "minor" : "major"}`;
}

export function keyLabel(key: Key): string {
  return keyLongName(key.pc, key.mode).replace(/ minor$/, " min").replace(/ major$/, " maj");
}

export interface KeyFilter extends Key {
  compatible?: boolean;
}

export function keyFilterLabel(filter: KeyFilter): string {
  return keyLabel(filter) + (filter.compatible ? " + compatible" : "");
}

export function noteName(note: number): string {
  const n = Math.round(note);
  return NOTE_NAMES[mod12(n)] + String(Math.floor(n / 12) - 1);
}

export function camelotCode(pc: number, mode: KeyMode): string {
  const p = pitchClass(pc);
  const r = mode === 1 ? p : p - 3;
  const n = mod12(7 + mod12(r - 9) * 7) + 1;
  return `${n}${mode === 1 ? "A" : "B"}`;
}

export function camelotKeys(n: number): { minor: Key; major: Key } {
  const minorPc = mod12(9 + 7 * (n - 8));
  return { minor: { pc: minorPc, mode: 1 }, major: { pc: mod12(minorPc + 3), mode: 0 } };
}

export function compatibleKeys(key: Key): Key[] {
  const p = pitchClass(key.pc);
  if (key.mode === 1) {
    return [
      { pc: p, mode: 1 },
      { pc: mod12(p + 7), mode: 1 },
      { pc: mod12(p + 5), mode: 1 },
      { pc: mod12(p + 3), mode: 0 },
    ];
  }
  return [
    { pc: p, mode: 0 },
    { pc: mod12(p + 7), mode: 0 },
    { pc: mod12(p + 5), mode: 0 },
    { pc: mod12(p + 9), mode: 1 },
  ];
}

function scaleSet(root: number, steps: number[]): Set<number> {
  return new Set(steps.map((s) => mod12(pitchClass(root) + s)));
}

export function fittingKeys(pc: number, steps: number[]): Key[] {
  const s = scaleSet(pc, steps);
  const size = s.size;
  const needed = size <= 5 ? size : Math.min(7, size - 1);
  const out: Key[] = [];
  for (let p = 0; p < 12; p++) {
    for (const mode of [0, 1] as const) {
      const own = scaleSet(p, scaleOf(mode));
      let shared = 0;
      for (const x of own) if (s.has(x)) shared++;
      if (shared >= needed) out.push({ pc: p, mode });
    }
  }
  return out;
}

export function sourceText(what: "Tempo" | "Key", source: string | null | undefined, isMidi: boolean): string | null {
  switch (source) {
    case "metadata":
      return isMidi ? `${what} from the MIDI file` : `${what} from the file's loop data`;
    case "name":
      return `${what} from the file name`;
    case "audio":
      return isMidi ? `${what} worked out from the notes — worth checking` : `${what} detected from the audio — worth checking`;
    case "estimate":
      return "Best-fitting key from the audio (low confidence)";
    case "user":
      return `${what} set by you`;
    default:
      return null;
  }
}

// "≈" marks values the program worked out itself.
export function tempoMark(source: string | null | undefined): string {
  return source === "audio" ? "≈" : "";
}

export function keyMark(source: string | null | undefined): string {
  return source === "audio" || source === "estimate" ? "≈" : "";
}

// Two decimals at most, no trailing zeros: 124, 123.8, 123.45.
export function trimmedNumber(value: number, decimals = 2): string {
  const f = 10 ** decimals;
  const rounded = Math.sign(value) * Math.round(Math.abs(value) * f) / f;
  return String(Object.is(rounded, -0) ? 0 : rounded);
}

export function tempoText(bpm: number | null | undefined, bpmFixed: boolean): string {
  if (bpm === null || bpm === undefined || !Number.isFinite(bpm)) return "—";
  return bpmFixed ? bpm.toFixed(2) : trimmedNumber(bpm);
}

export const SUBDIVISION_NAMES: Record<number, string> = { 2: "Duple (2)", 3: "Triple (3)", 4: "Quadruple (4)" };

export type DrumRole = "kick" | "snare" | "clap" | "hat" | "openHat" | "perc" | "cymbal";
export const DRUM_ROLES: { role: DrumRole; name: string; short: string }[] = [
  { role: "kick", name: "Kick", short: "K" },
  { role: "snare", name: "Snare", short: "S" },
  { role: "clap", name: "Clap", short: "C" },
  { role: "hat", name: "Hat", short: "H" },
  { role: "openHat", name: "Open hat", short: "OH" },
  { role: "perc", name: "Perc", short: "P" },
  { role: "cymbal", name: "Cymbal", short: "Cy" },
];

export type KeyStyle = "short" | "compact" | "abbrev" | "long" | "camelot";
export const KEY_STYLES: KeyStyle[] = ["short", "compact", "abbrev", "long", "camelot"];

export interface KeyedSample {
  keyPc: number | null;
  keyMode: number | null;
}

export function keyStyleText(sample: KeyedSample, style: KeyStyle, relativeMajor: boolean): string {
  if (sample.keyPc === null || sample.keyMode === null) return "";
  let pc = pitchClass(sample.keyPc);
  let mode = sample.keyMode as KeyMode;
  if (mode === 2) return style === "camelot" ? "" : ROOT_NAMES[pc];
  if (relativeMajor && mode === 1) {
    pc = mod12(pc + 3);
    mode = 0;
  }
  const root = longRoot(pc, mode);
  const minor = mode === 1;
  switch (style) {
    case "short":
      return keyName(pc, mode);
    case "compact":
      return root + (minor ? "min" : "maj");
    case "abbrev":
      return `${root} ${minor ? "Min" : "Maj"}`;
    case "long":
      return `${root} ${minor ? "minor" : "major"}`;
    case "camelot":
      return camelotCode(pc, mode);
  }
}

export function keyForms(sample: KeyedSample): string[] {
  const out: string[] = [];
  for (const style of KEY_STYLES) {
    for (const rel of [false, true]) {
      const form = keyStyleText(sample, style, rel).toLowerCase();
      if (form && !out.includes(form)) out.push(form);
    }
  }
  return out;
}
