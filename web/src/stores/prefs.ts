// The preferences, kept across runs under "vesk-prefs" as {"state": ..., "version": 0}.

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

// Songs are matched by key, tempo and subdivision; samples by how they sound. Each mode
// keeps its own choice, and offers only the aspects the program ranks by in that mode.
export type Aspect = "overall" | "key" | "tempo" | "subdivision";
export type SoundAspect = "overall" | "timbre" | "pitch" | "envelope";
export const SONG_ASPECTS: Aspect[] = ["overall", "key", "tempo", "subdivision"];
export const SOUND_ASPECTS: SoundAspect[] = ["overall", "timbre", "pitch", "envelope"];

// How the rename dialog builds names; the last one used and the saved presets are kept.
export interface RenameOptions {
  template: string;
  keyStyle: "short" | "compact" | "abbrev" | "long" | "camelot";
  relativeMajor: boolean;
  bpmWhole: boolean;
  bpmSuffix: boolean;
  dateStyle: "ymd" | "compact" | "dmy" | "mdy";
  skipExisting: boolean;
  numberFrom: number;
  numberDigits: 1 | 2 | 3;
  numberEach: "selection" | "folder";
}

export interface Prefs {
  theme: "system" | "dark" | "light";
  accent: "neon" | "violet" | "blue" | "mint" | "lime" | "amber" | "coral";
  sansFont: string;
  sansInstalled: string | null;
  monoFont: string;
  monoInstalled: string | null;
  uiScale: number;
  sidebarWidth: number;
  volume: number;
  autoplay: boolean;
  playNext: boolean;
  loopLoops: boolean;
  loopShots: boolean;
  midiVoice: "keys" | "pad" | "pluck";
  mapArrange: Aspect;
  similarAspect: Aspect;
  mapArrangeSamples: SoundAspect;
  similarAspectSamples: SoundAspect;
  miniOnTop: boolean;
  keyMidiRelated: boolean;
  autoUpdate: boolean;
  bpmFixed: boolean;
  renamePattern: Partial<RenameOptions> | null;
  renamePresets: { name: string; pattern: Partial<RenameOptions> }[];
  listColumns: { id: string; visible: boolean }[] | null;
  lastSeenVersion: string | null;
  recordSource: unknown;
  recordStartOnSound: boolean;
  recordStopAfter: null | 1 | 2 | 4;
  recordKeepGoing: boolean;
  recordThresholdDb: number | null;
  recordHiddenApps: string[];
  // Songs mode: the library lists only tracks of 30 s and more and matches them by key,
  // tempo and subdivision; off (samples mode) lists one-shots and loops and compares timbre.
  songsOnly: boolean;
}

export const DEFAULT_PREFS: Prefs = {
  theme: "dark",
  accent: "neon",
  sansFont: "instrument",
  sansInstalled: null,
  monoFont: "geist-mono",
  monoInstalled: null,
  uiScale: 1,
  sidebarWidth: 232,
  volume: 0.8,
  autoplay: true,
  playNext: false,
  loopLoops: true,
  loopShots: false,
  midiVoice: "keys",
  mapArrange: "overall",
  similarAspect: "overall",
  mapArrangeSamples: "overall",
  similarAspectSamples: "overall",
  miniOnTop: true,
  keyMidiRelated: false,
  autoUpdate: false,
  bpmFixed: false,
  renamePattern: null,
  renamePresets: [],
  listColumns: null,
  lastSeenVersion: null,
  recordSource: null,
  recordStartOnSound: true,
  recordStopAfter: 2,
  recordKeepGoing: false,
  recordThresholdDb: null,
  recordHiddenApps: [],
  songsOnly: false,
};

// The fields "Reset settings" puts back, and only these.
export const RESET_FIELDS = [
  "theme",
  "accent",
  "sansFont",
  "sansInstalled",
  "monoFont",
  "monoInstalled",
  "uiScale",
  "bpmFixed",
  "autoplay",
  "playNext",
  "loopLoops",
  "loopShots",
  "midiVoice",
  "miniOnTop",
  "autoUpdate",
] as const satisfies readonly (keyof Prefs)[];

interface PrefsState extends Prefs {
  set: (fields: Partial<Prefs>) => void;
}

// An older entry may carry fields that are gone and aspects that no longer exist.
export function mergeStoredPrefs<T extends Prefs>(stored: unknown, current: T): T {
  if (!stored || typeof stored !== "object") return current;
  const s = { ...(stored as Record<string, unknown>) };
  delete s.mapColor;
  delete s.mapDrag;
  for (const key of ["mapArrange", "similarAspect"]) {
    if (key in s && !SONG_ASPECTS.includes(s[key] as Aspect)) s[key] = "overall";
  }
  for (const key of ["mapArrangeSamples", "similarAspectSamples"]) {
    if (key in s && !SOUND_ASPECTS.includes(s[key] as SoundAspect)) s[key] = "overall";
  }
  return { ...current, ...s };
}

export const usePrefs = create<PrefsState>()(
  persist(
    (set) => ({
      ...DEFAULT_PREFS,
      set: (fields) => set(fields),
    }),
    {
      name: "vesk-prefs",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      merge: (stored, current) => mergeStoredPrefs(stored, current),
    },
  ),
);

// What every call that takes `songsOnly` sends.
export const songsMode = (): boolean => usePrefs.getState().songsOnly === true;

// The aspect of the Similar list and of the map's layout in the library's mode.
type ModeAspects = Pick<Prefs, "songsOnly" | "mapArrange" | "similarAspect" | "mapArrangeSamples" | "similarAspectSamples">;
export const similarAspectOf = (p: ModeAspects): Aspect | SoundAspect => (p.songsOnly === true ? p.similarAspect : p.similarAspectSamples);
export const mapArrangeOf = (p: ModeAspects): Aspect | SoundAspect => (p.songsOnly === true ? p.mapArrange : p.mapArrangeSamples);

// Stores a choice for the mode it belongs to; an aspect the mode does not rank by is ignored.
export function setModeAspect(which: "similar" | "map", aspect: string): void {
  const p = usePrefs.getState();
  if (p.songsOnly === true) {
    if (!SONG_ASPECTS.includes(aspect as Aspect)) return;
    p.set(which === "similar" ? { similarAspect: aspect as Aspect } : { mapArrange: aspect as Aspect });
  } else {
    if (!SOUND_ASPECTS.includes(aspect as SoundAspect)) return;
    p.set(which === "similar" ? { similarAspectSamples: aspect as SoundAspect } : { mapArrangeSamples: aspect as SoundAspect });
  }
}

export function resetPrefFields(): Partial<Prefs> {
  const out: Record<string, unknown> = {};
  for (const k of RESET_FIELDS) out[k] = DEFAULT_PREFS[k];
  return out as Partial<Prefs>;
}

export const UI_SCALES = [0.75, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2];

// The next step up or down; a value between steps moves to its neighbour; the ends stay.
export function stepScale(current: number, direction: 1 | -1): number {
  if (direction > 0) return UI_SCALES.find((s) => s > current + 0.000001) ?? current;
  for (let i = UI_SCALES.length - 1; i >= 0; i--) if (UI_SCALES[i] < current - 0.000001) return UI_SCALES[i];
  return current;
}
