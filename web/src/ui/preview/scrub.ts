// Positions the drawings' click-to-play and arrow keys move to.

import { clockText } from "./texts";

export interface ScrubKey {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

// The position a key moves to, or null when the key is not the scrubber's. Positions
// are kept within 0 and the duration less 1 ms.
export function scrubKeyPosition(e: ScrubKey, position: number, duration: number, beat: number | null): number | null {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  const step = beat && beat > 0 ? beat * (e.shiftKey ? 4 : 1) : duration * (e.shiftKey ? 0.25 : 0.05);
  let next: number;
  if (e.key === "ArrowRight") next = position + step;
  else if (e.key === "ArrowLeft") next = position - step;
  else if (e.key === "Home") next = 0;
  else return null;
  return Math.max(0, Math.min(Math.max(0, duration - 0.001), next));
}

export function scrubValueText(position: number, duration: number, beat: number | null): string {
  const bar = beat && beat > 0 ? `, bar ${Math.floor(position / (4 * beat)) + 1}` : "";
  return `${clockText(position)} of ${clockText(duration)}${bar}`;
}
