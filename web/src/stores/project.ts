// The project settings (tempo, key, Sync, Match...), kept under "vesk-project".

import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export interface ProjectKey {
  pc: number;
  mode: 0 | 1;
}

export interface Project {
  bpm: number;
  key: ProjectKey | null;
  sync: boolean;
  matchKey: boolean;
  scaleLock: boolean;
  click: boolean;
  mode: "stretch" | "repitch";
  formants: boolean;
}

export const DEFAULT_PROJECT: Project = {
  bpm: 120,
  key: null,
  sync: false,
  matchKey: false,
  scaleLock: false,
  click: false,
  mode: "stretch",
  formants: false,
};

interface ProjectState extends Project {
  set: (fields: Partial<Project>) => void;
}

// Every stored project tempo: 30..300, two decimals at most.
export function clampTempo(bpm: number): number {
  const c = Math.min(300, Math.max(30, bpm));
  return Math.round(c * 100) / 100;
}

export function projectOf(s: Project): Project {
  return { bpm: s.bpm, key: s.key, sync: s.sync, matchKey: s.matchKey, scaleLock: s.scaleLock, click: s.click, mode: s.mode, formants: s.formants };
}

export const useProject = create<ProjectState>()(
  persist(
    (set) => ({
      ...DEFAULT_PROJECT,
      set: (fields) => set(fields.bpm === undefined ? fields : { ...fields, bpm: clampTempo(fields.bpm) }),
    }),
    { name: "vesk-project", version: 0, storage: createJSONStorage(() => localStorage) },
  ),
);
