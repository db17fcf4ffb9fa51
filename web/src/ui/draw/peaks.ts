// Peaks and note rolls as the drawings use them: decoded once, resampled per width.

import { DRUM_ROLES, type DrumRole } from "../../music/keys";

export const PEAKS_CACHE_LIMIT = 4000;
const peaksCache = new Map<string, Uint8Array>();

// Standard Base64 to bytes; null when the text is not valid Base64.
export function decodeBase64(text: string): Uint8Array | null {
  const clean = text.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean) || clean.length % 4 === 1) return null;
  try {
    const bin = atob(clean);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

// The peak bytes of a sample; decoded arrays are kept by their text, and the whole cache
// is emptied once it holds more than the limit.
export function decodePeaks(text: string | null | undefined): Uint8Array | null {
  if (!text) return null;
  const hit = peaksCache.get(text);
  if (hit) return hit;
  const bytes = decodeBase64(text);
  if (!bytes) return null;
  if (peaksCache.size > PEAKS_CACHE_LIMIT) peaksCache.clear();
  peaksCache.set(text, bytes);
  return bytes;
}

export function peaksCacheSize(): number {
  return peaksCache.size;
}

export const BAR_PITCH_PX = 3;

export function barCount(width: number): number {
  return Math.max(0, Math.floor(width / BAR_PITCH_PX));
}

// One value 0..1 per bar: the largest byte of the bar's share of the array, shaped by ^0.8.
export function resamplePeaks(bytes: Uint8Array, bars: number): Float32Array {
  const n = bytes.length;
  const out = new Float32Array(bars > 0 && n > 0 ? bars : 0);
  for (let i = 0; i < out.length; i++) {
    const lo = Math.floor((i * n) / bars);
    const hi = Math.min(n, Math.max(lo + 1, Math.floor(((i + 1) * n) / bars)));
    let m = 0;
    for (let j = lo; j < hi; j++) if (bytes[j] > m) m = bytes[j];
    out[i] = Math.pow(m / 255, 0.8);
  }
  return out;
}

export interface RollNote {
  start: number; // fraction of the file's length
  length: number;
  note: number | null; // MIDI note number for pitched notes
  drum: DrumRole | null;
  velocity: number;
}

// Four bytes a note: start/255, length/255, note (or, top bit set, a drum role index), velocity.
export function decodeNoteRoll(text: string | null | undefined): RollNote[] {
  if (!text) return [];
  const bytes = decodeBase64(text);
  if (!bytes) return [];
  const notes: RollNote[] = [];
  for (let i = 0; i + 4 <= bytes.length; i += 4) {
    const b2 = bytes[i + 2];
    const drum = b2 & 0x80 ? (DRUM_ROLES[b2 & 0x7f]?.role ?? "perc") : null;
    notes.push({ start: bytes[i] / 255, length: bytes[i + 1] / 255, note: drum ? null : b2, drum, velocity: bytes[i + 3] });
  }
  return notes;
}
