// The newest take-status bar values, shared by the full and the compact meter: a ring of
// 400 values, how many are filled, how many were ever pushed, and where the running take
// began (-1 for none).

export const HISTORY_SIZE = 400;

export interface LevelHistory {
  values: Float32Array;
  count: number;
  total: number;
  takeStart: number;
}

export const levelHistory: LevelHistory = { values: new Float32Array(HISTORY_SIZE), count: 0, total: 0, takeStart: -1 };

// Tells the meters to redraw; bumped on every change.
let generation = 0;
export const historyGeneration = () => generation;

export function clearHistory(h: LevelHistory = levelHistory): void {
  h.values.fill(0);
  h.count = 0;
  h.total = 0;
  h.takeStart = -1;
  generation++;
}

export function pushBars(bars: readonly number[], h: LevelHistory = levelHistory): void {
  for (const v of bars) {
    h.values[h.total % HISTORY_SIZE] = Number.isFinite(v) ? v : 0;
    h.total++;
  }
  h.count = Math.min(HISTORY_SIZE, h.count + bars.length);
  generation++;
}

// The value `back` places before the newest (0: the newest), with its history position.
export function valueBack(back: number, h: LevelHistory = levelHistory): { value: number; position: number } | null {
  if (back < 0 || back >= h.count) return null;
  const position = h.total - 1 - back;
  return { value: h.values[position % HISTORY_SIZE], position };
}
