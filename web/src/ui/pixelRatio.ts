// The pixel ratio every canvas is drawn at: the device's, or that times the interface
// scale when the web view itself is zoomed.

import { create } from "zustand";

export const usePixelRatio = create<{ ratio: number }>(() => ({ ratio: window.devicePixelRatio || 1 }));

export function pickPixelRatio(device: number, scale: number, physicalWidth: number | null, innerWidth: number | null): number {
  const d = device || 1;
  if (!physicalWidth || !innerWidth) return d;
  const r = physicalWidth / innerWidth;
  return Math.abs(r - d * scale) < Math.abs(r - d) ? d * scale : d;
}
