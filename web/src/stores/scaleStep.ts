// The pitch buttons' step: by semitones, or with Scale lock through the project key's scale.

import type { Sample } from "../api/types";
import { fittingKeys, pitchClass, scaleOf, type KeyMode } from "../music/keys";
import { planFor } from "./player";
import { useProject, type ProjectKey } from "./project";
import { editsOf, useSampleEdits } from "./sampleEdits";

export interface StepInput {
  keyPc: number | null;
  keyMode: number | null;
  // The pitch change heard now (the plan's semitones).
  heard: number;
  projectKey: ProjectKey | null;
  scaleLock: boolean;
}

// The first pitch class in the given direction (1..12 semitones away) that stays in the
// project key; the plain direction when Scale lock does not apply or nothing fits.
export function scaleStepFor(input: StepInput, direction: 1 | -1): number {
  const { keyPc, keyMode, projectKey } = input;
  if (!input.scaleLock || !projectKey || keyPc === null || keyMode === null) return direction;
  const p = pitchClass(keyPc + Math.round(input.heard));
  const scale = scaleOf(projectKey.mode);
  const notes = new Set(scale.map((s) => pitchClass(projectKey.pc + s)));
  const fitting = fittingKeys(projectKey.pc, scale);
  const mode = keyMode as KeyMode;
  for (let n = 1; n <= 12; n++) {
    const c = pitchClass(p + direction * n);
    const fits = mode === 2 ? notes.has(c) : fitting.some((k) => k.pc === c && k.mode === mode);
    if (fits) return direction * n;
  }
  return direction;
}

export function scaleStep(sample: Sample, direction: 1 | -1): number {
  const project = useProject.getState();
  return scaleStepFor(
    {
      keyPc: sample.keyPc,
      keyMode: sample.keyMode,
      heard: planFor(sample).semitones,
      projectKey: project.key,
      scaleLock: project.scaleLock,
    },
    direction,
  );
}

// Steps the sample's edited pitch; a step that would go past ±24 semitones changes nothing.
export function stepPitch(sample: Sample, direction: 1 | -1): void {
  const next = editsOf(sample.id).semitones + scaleStep(sample, direction);
  if (Math.abs(next) > 24) return;
  useSampleEdits.getState().update(sample.id, { semitones: next });
}
