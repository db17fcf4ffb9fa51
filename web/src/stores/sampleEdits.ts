// Per-sample edits (pitch, reverse, tempo count, mode); not kept across runs.

import { create } from "zustand";

export interface SampleEdits {
  semitones: number;
  reverse: boolean;
  multiplier: "auto" | 0.5 | 1 | 2;
  mode: null | "stretch" | "repitch";
}

export const DEFAULT_EDITS: SampleEdits = { semitones: 0, reverse: false, multiplier: "auto", mode: null };

interface EditsState {
  edits: Record<number, SampleEdits>;
  update: (id: number, fields: Partial<SampleEdits>) => void;
  reset: (id: number) => void;
}

export const useSampleEdits = create<EditsState>((set) => ({
  edits: {},
  update: (id, fields) =>
    set((s) => {
      const next = { ...DEFAULT_EDITS, ...s.edits[id], ...fields };
      next.semitones = Math.max(-24, Math.min(24, next.semitones));
      return { edits: { ...s.edits, [id]: next } };
    }),
  reset: (id) =>
    set((s) => {
      const edits = { ...s.edits };
      delete edits[id];
      return { edits };
    }),
}));

export function editsOf(id: number | null | undefined): SampleEdits {
  if (id === null || id === undefined) return DEFAULT_EDITS;
  return useSampleEdits.getState().edits[id] ?? DEFAULT_EDITS;
}
