// The sidebar's width in CSS pixels: what is stored may be anything, what is shown is
// a whole number within the bounds.

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 520;
export const SIDEBAR_DEFAULT = 232;

export function clampSidebarWidth(w: number): number {
  if (!Number.isFinite(w)) return SIDEBAR_DEFAULT;
  return Math.round(Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, w)));
}

// The width while dragging: from where the press started, by the distance moved.
export const draggedWidth = (startWidth: number, startX: number, x: number) => clampSidebarWidth(startWidth + (x - startX));

// Left and Right narrow or widen by 10 px, 40 px with Shift; other keys do nothing (null).
export function keyedWidth(width: number, key: string, shift: boolean): number | null {
  const step = shift ? 40 : 10;
  if (key === "ArrowLeft") return clampSidebarWidth(width - step);
  if (key === "ArrowRight") return clampSidebarWidth(width + step);
  return null;
}
