// The key's scale as a MIDI clip: one bar up the scale, then a bar for each related key.

import { compatibleKeys, keyLabel, keyLongName, scaleOf, type Key } from "./keys";

export interface ClipNote {
  note: number;
  start: number;
  length: number;
  velocity: number;
}

export interface ScaleClip {
  notes: ClipNote[];
  beats: number;
  name: string;
  related: Key[];
}

const NOTE_BEATS = 0.5;
const VELOCITY = 0.8;
const LOWEST = 48;

function bar(key: Key, start: number): { notes: ClipNote[]; beats: number } {
  const steps = [...scaleOf(key.mode), 12];
  const beats = Math.ceil((steps.length * NOTE_BEATS) / 4) * 4;
  const notes = steps.map((step, i) => ({
    note: LOWEST + key.pc + step,
    start: start + i * NOTE_BEATS,
    length: i === steps.length - 1 ? beats - i * NOTE_BEATS : NOTE_BEATS,
    velocity: VELOCITY,
  }));
  return { notes, beats };
}

export function scaleClip(key: Key, withRelated: boolean): ScaleClip {
  // compatibleKeys lists the key itself first, then dominant, subdominant and relative.
  const related = withRelated ? compatibleKeys(key).slice(1) : [];
  const notes: ClipNote[] = [];
  let beats = 0;
  for (const k of [key, ...related]) {
    const b = bar(k, beats);
    notes.push(...b.notes);
    beats += b.beats;
  }
  const name = `${keyLabel(key)} ${related.length ? "and related keys" : "scale"}`;
  return { notes, beats, name, related };
}

export function relatedNames(clip: ScaleClip): string {
  return clip.related.map((k) => keyLongName(k.pc, k.mode)).join(", ");
}
