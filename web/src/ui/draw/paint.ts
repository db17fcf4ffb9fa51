// Canvas painting shared by the waveform and note drawings.

import type { RollNote } from "./peaks";
import { DRUM_ROLES } from "../../music/keys";

export interface Colours {
  wave: string;
  wave2: string;
  accentWave: string;
  line: string;
  text: string;
  accent: string;
  muted: string;
  mono: string;
}

export function themeColours(el: Element): Colours {
  const css = getComputedStyle(el);
  const v = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  return {
    wave: v("--wave", "#4e5052"),
    wave2: v("--wave2", "#939494"),
    accentWave: v("--accent-wave", "#39e4d7"),
    line: v("--line2", "rgba(255,255,255,0.1)"),
    text: v("--text", "#e8e8e8"),
    accent: v("--accent", "#b7fa46"),
    muted: v("--text3", "#acacac"),
    mono: v("--mono", "monospace"),
  };
}

// Sizes the canvas's backing store to its CSS box times the pixel ratio and returns a
// context drawing in CSS pixels, or null while the canvas has no size.
export function prepareCanvas(canvas: HTMLCanvasElement, width: number, height: number, ratio: number): CanvasRenderingContext2D | null {
  if (width <= 0 || height <= 0) return null;
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  return ctx;
}

export interface PeaksStyle {
  lineWidth: number;
  inset: number; // the bars reach v × (half height − inset)
  minReach: number;
  colour: string;
  playedColour: string;
}

// Bars centred on the middle, one every 3 px. `played` is the played span in bar
// fractions [from, to), or null.
export function paintPeaks(
  ctx: CanvasRenderingContext2D,
  values: Float32Array | null,
  width: number,
  height: number,
  style: PeaksStyle,
  played: [number, number] | null,
): void {
  const mid = height / 2;
  const bars = Math.floor(width / 3);
  ctx.lineCap = "round";
  if (!values || values.length === 0) {
    ctx.fillStyle = style.colour;
    for (let i = 0; i < bars; i += 2) ctx.fillRect(i * 3 + 1, mid - 0.5, 1, 1);
    return;
  }
  ctx.lineWidth = style.lineWidth;
  const reachMax = Math.max(0, mid - style.inset);
  const stroke = (isPlayed: boolean) => {
    ctx.beginPath();
    for (let i = 0; i < values.length; i++) {
      const f = (i + 0.5) / values.length;
      const inPlayed = played !== null && f >= played[0] && f < played[1];
      if (inPlayed !== isPlayed) continue;
      const x = i * 3 + 1.5;
      const r = Math.max(style.minReach, values[i] * reachMax);
      ctx.moveTo(x, mid - r);
      ctx.lineTo(x, mid + r);
    }
    ctx.strokeStyle = isPlayed ? style.playedColour : style.colour;
    ctx.stroke();
  };
  stroke(false);
  if (played) stroke(true);
}

// A small note roll for list cells and the mini player: pitched notes over their range,
// drum hits in a band at the bottom. `playedTo` is a fraction of the file, or −1.
export function paintRoll(
  ctx: CanvasRenderingContext2D,
  notes: RollNote[],
  width: number,
  height: number,
  colour: string,
  playedColour: string,
  playedTo: number,
): void {
  const pitched = notes.filter((n) => n.note !== null);
  const drums = notes.length - pitched.length;
  const pitchHeight = drums ? (pitched.length ? height * 0.6 : 0) : height;
  let lo = 127;
  let hi = 0;
  for (const n of pitched) {
    lo = Math.min(lo, n.note as number);
    hi = Math.max(hi, n.note as number);
  }
  const span = Math.max(1, hi - lo + 1);
  const row = Math.max(1, Math.min(3, pitchHeight / span));
  for (const n of notes) {
    ctx.globalAlpha = 0.55 + (0.45 * n.velocity) / 127;
    ctx.fillStyle = playedTo >= 0 && n.start <= playedTo ? playedColour : colour;
    const x = n.start * width;
    if (n.note !== null) {
      const y = pitchHeight - ((n.note - lo + 1) / span) * pitchHeight;
      ctx.fillRect(x, Math.max(0, y), Math.max(1, n.length * width - 1), row);
    } else {
      const lanes = DRUM_ROLES.length;
      const lane = DRUM_ROLES.findIndex((r) => r.role === n.drum);
      const band = height - pitchHeight;
      ctx.fillRect(x, pitchHeight + (band * Math.max(0, lane)) / lanes, 1.5, Math.max(1, band / lanes));
    }
  }
  ctx.globalAlpha = 1;
}

// The hover line at fraction `at` of the width, over the drawing's area from `top`, with
// its label at the bottom; past 70 % of the width the label moves to the line's left.
export function paintHover(ctx: CanvasRenderingContext2D, c: Colours, at: number, width: number, height: number, top: number, areaHeight: number, label: string): void {
  const px = at * width;
  ctx.fillStyle = c.text;
  ctx.fillRect(Math.round(px), top, 1, areaHeight);
  const left = at > 0.7;
  ctx.font = `11px ${c.mono}`;
  ctx.textBaseline = "bottom";
  ctx.textAlign = left ? "right" : "left";
  ctx.fillText(label, left ? px - 4 : px + 4, height - 2);
}
