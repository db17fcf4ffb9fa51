// How a MIDI file's notes are laid out: time base, pitch range and drum lanes.

import type { Sample } from "../../api/types";
import { DRUM_ROLES, type DrumRole } from "../../music/keys";
import { decodeNoteRoll } from "../draw/peaks";
import type { MidiClip } from "./texts";

export interface LaidNote {
  start: number; // fraction of the file
  length: number;
  note: number | null;
  drum: DrumRole | null;
  velocity: number;
}

const knownRole = (r: string | null): DrumRole | null =>
  r === null ? null : (DRUM_ROLES.find((d) => d.role === r)?.role ?? "perc");

export function notesOf(sample: Pick<Sample, "roll">, clip: MidiClip | null): LaidNote[] {
  if (clip && clip.beats > 0) {
    return clip.notes.map((n) => ({
      start: n.start / clip.beats,
      length: n.length / clip.beats,
      note: n.drum ? null : n.key,
      drum: knownRole(n.drum),
      velocity: n.velocity,
    }));
  }
  return decodeNoteRoll(sample.roll);
}

// Beats, bar length and seconds per beat; without a tempo the duration spreads over the
// beats, and without either a beat lasts 0.5 s.
export function timeBase(sample: Pick<Sample, "beats" | "barBeats" | "bpm" | "duration">, clip: MidiClip | null) {
  const beats = clip?.beats || sample.beats || 4;
  const barBeats = clip?.barBeats || sample.barBeats || 4;
  const beatSeconds = sample.bpm ? 60 / sample.bpm : sample.duration ? sample.duration / beats : 0.5;
  return { beats, barBeats, beatSeconds, length: beats * beatSeconds };
}

// The lowest to the highest note widened by a semitone each side, then to at least 12, centred.
export function pitchRange(notes: LaidNote[]): { lo: number; hi: number } {
  let lo = Infinity;
  let hi = -Infinity;
  for (const n of notes) {
    if (n.note === null) continue;
    lo = Math.min(lo, n.note);
    hi = Math.max(hi, n.note);
  }
  if (lo === Infinity) return { lo: 60, hi: 71 };
  lo -= 1;
  hi += 1;
  const missing = 12 - (hi - lo + 1);
  if (missing > 0) {
    lo -= Math.floor(missing / 2);
    hi += Math.ceil(missing / 2);
  }
  return { lo, hi };
}

export function drumLanes(notes: LaidNote[]): DrumRole[] {
  const used = new Set(notes.map((n) => n.drum).filter((d): d is DrumRole => d !== null));
  return DRUM_ROLES.map((r) => r.role).filter((r) => used.has(r));
}

// Bar numbers every bar, every 2 past 8 bars, every 4 past 16.
export function rulerEvery(bars: number): number {
  return bars > 16 ? 4 : bars > 8 ? 2 : 1;
}
