// The project tempo as typed, stepped with the arrows, tapped, or sent by the DAW's clock.

import { create } from "zustand";
import { NO_TAPS, TAP_RESET_MS, tapTempo, type TapState } from "../../music/tapTempo";
import { followsDawTempo } from "../../stores/midi";
import { clampTempo, useProject } from "../../stores/project";

// A typed tempo (a decimal comma reads as a point), or null when it is no tempo at all.
export function parseTempo(text: string): number | null {
  const t = text.trim().replace(",", ".");
  if (t === "") return null;
  const v = Number(t);
  return Number.isFinite(v) && v > 0 ? clampTempo(v) : null;
}

// Arrows move from the whole tempo: 120.5 goes up to 122.
export function arrowTempo(bpm: number, direction: 1 | -1, shift: boolean): number {
  return clampTempo(Math.round(bpm) + direction * (shift ? 10 : 1));
}

// A "daw-tempo" event: taken only while the clock setting follows the DAW.
export function applyDawTempo(payload: unknown): void {
  const bpm = (payload as { bpm?: unknown } | null)?.bpm;
  if (typeof bpm !== "number" || !Number.isFinite(bpm) || !followsDawTempo()) return;
  const next = clampTempo(bpm);
  if (next !== useProject.getState().bpm) useProject.getState().set({ bpm: next });
}

interface TapStore extends TapState {
  timer: ReturnType<typeof setTimeout> | null;
}

export const useTaps = create<TapStore>(() => ({ ...NO_TAPS, timer: null }));

// One tap now (the Tap button and the T key); the beat counter rests 2 s after the last tap.
export function tap(now: number = performance.now()): void {
  const s = useTaps.getState();
  const { state, bpm } = tapTempo(s, now);
  if (s.timer) clearTimeout(s.timer);
  const timer = setTimeout(() => useTaps.setState({ counter: 0, timer: null }), TAP_RESET_MS);
  useTaps.setState({ ...state, timer });
  if (bpm !== null) useProject.getState().set({ bpm });
}
