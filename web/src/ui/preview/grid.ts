// The beat grid and ruler of the large waveform, in seconds of the file.

import type { Rhythm } from "../../api/types";

export interface GridLine {
  t: number;
  strong: boolean;
}

export function beatGrid(rhythm: Rhythm, duration: number, width: number): { lines: GridLine[]; bars: number } {
  const b = rhythm.beatSeconds;
  const f = rhythm.firstBeat;
  const d = rhythm.downbeat;
  const B = rhythm.barBeats > 0 && d >= 0 ? rhythm.barBeats : 0;
  if (!(b > 0) || !(duration > 0)) return { lines: [], bars: 0 };
  const beats = Math.max(0, Math.ceil((duration - f) / b));
  const bars = B > 0 ? Math.max(0, Math.ceil((beats - d) / B)) : 0;
  const lines: GridLine[] = [];
  if ((b / duration) * width >= 8) {
    for (let i = 0; i < beats; i++) lines.push({ t: f + i * b, strong: B > 0 && i >= d && (i - d) % B === 0 });
  } else if (B > 0) {
    for (let n = 0; n < bars; n++) lines.push({ t: f + (d + n * B) * b, strong: true });
  }
  return { lines, bars };
}

export interface RulerLabel {
  t: number;
  text: string;
}

// With bars, a label every k bars at the bar's downbeat; without, the time at 0, 25, 50
// and 75 % of the width.
export function rulerLabels(rhythm: Rhythm | null, bars: number, duration: number, width: number): RulerLabel[] {
  if (rhythm && bars > 0) {
    const k = Math.max(1, Math.ceil(bars / Math.max(1, Math.floor(width / 48))));
    const out: RulerLabel[] = [];
    for (let n = 0; n * k < bars; n++) {
      out.push({ t: rhythm.firstBeat + (rhythm.downbeat + n * k * rhythm.barBeats) * rhythm.beatSeconds, text: String(n * k + 1) });
    }
    return out;
  }
  const digits = duration < 2 ? 2 : 1;
  return [0, 0.25, 0.5, 0.75].map((q) => ({ t: q * duration, text: `${(q * duration).toFixed(digits)} s` }));
}
