// Tapping a tempo: the mean interval of the last taps, a fresh start after a pause.

import { clampTempo } from "../stores/project";

export const TAP_RESET_MS = 2000;
const KEPT_TAPS = 8;

export interface TapState {
  taps: number[];
  counter: number;
}

export const NO_TAPS: TapState = { taps: [], counter: 0 };

// One tap at `now` (ms). The tempo is null until three taps lie close enough together.
export function tapTempo(state: TapState, now: number): { state: TapState; bpm: number | null } {
  const previous = state.taps.length ? state.taps[state.taps.length - 1] : null;
  const close = previous !== null && now - previous <= TAP_RESET_MS;
  const taps = [...(close ? state.taps : []), now].slice(-KEPT_TAPS);
  const counter = close ? state.counter + 1 : 1;
  let bpm: number | null = null;
  if (taps.length >= 3) {
    const interval = (taps[taps.length - 1] - taps[0]) / (taps.length - 1);
    if (interval > 0) bpm = clampTempo(Math.round((60000 / interval) * 10) / 10);
  }
  return { state: { taps, counter }, bpm };
}

// The lit beat dots: none at rest, then 1, 2, 3, 4, 1, ...
export function tapDots(counter: number): number {
  return counter <= 0 ? 0 : ((counter - 1) % 4) + 1;
}
