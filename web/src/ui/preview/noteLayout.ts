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

// How the notes view shares its height and width. Drum lanes take 45 % of the drawing
// under the pitched notes (all of it without them); their names show once a lane is
// 11 px tall, in a gutter of their own at the left, so that no name lies over a note or
// over another name. The notes and the grid span the width right of the gutter.
export interface NoteArea {
  top: number; // where the notes start, under the ruler
  height: number; // the notes' height
  pitchHeight: number;
  laneHeight: number; // 0 without drum lanes
  gutter: number; // the lane names' width, 0 when they do not show
  names: string[]; // one per lane, empty when they do not show
}

export const RULER_HEIGHT = 14;
const GUTTER = 56;
const SHORT_GUTTER = 24;

export function noteArea(lanes: DrumRole[], pitched: boolean, width: number, height: number, short: boolean): NoteArea {
  const top = short ? 0 : RULER_HEIGHT;
  const area = Math.max(0, height - top);
  const drums = lanes.length ? (pitched ? area * 0.45 : area) : 0;
  const laneHeight = lanes.length ? drums / lanes.length : 0;
  const named = lanes.length > 0 && laneHeight >= 11;
  const shortNames = width < 480;
  const names = named ? lanes.map((role) => DRUM_ROLES.find((d) => d.role === role)!).map((r) => (shortNames ? r.short : r.name)) : [];
  const gutter = named ? Math.min(shortNames ? SHORT_GUTTER : GUTTER, Math.floor(width / 4)) : 0;
  return { top, height: area, pitchHeight: area - drums, laneHeight, gutter, names };
}
