// Texts of the key pill, the Match switch and the pitch buttons.

import type { Sample } from "../../api/types";
import { keyLabel, keyMark, keyName, sourceText, type KeyMode } from "../../music/keys";
import type { Plan } from "../../music/plan";
import type { ProjectKey } from "../../stores/project";
import { pitchText } from "./texts";

export function keyPillText(sample: Pick<Sample, "keySource">, plan: Pick<Plan, "keyFrom" | "keyTo">): string {
  if (!plan.keyFrom) return "—";
  const from = keyMark(sample.keySource) + plan.keyFrom;
  return plan.keyTo && plan.keyTo !== plan.keyFrom ? `${from} → ${plan.keyTo}` : from;
}

export function keyPillTooltip(sample: Pick<Sample, "keySource" | "kind">): string {
  return [sourceText("Key", sample.keySource, sample.kind === "midi"), "Click to set the key yourself"].filter(Boolean).join(". ");
}

export function matchTooltip(projectKey: ProjectKey | null): string {
  return projectKey ? "Transpose pitched samples to the project key (K)" : "Pick a project key to match";
}

export const scaleLockActive = (sample: Pick<Sample, "keyPc" | "keyMode">, projectKey: ProjectKey | null, scaleLock: boolean) =>
  scaleLock && projectKey !== null && sample.keyPc !== null && sample.keyMode !== null;

// The pitch button's label; `step` is the semitones the button moves by.
export function pitchButtonLabel(
  sample: Pick<Sample, "keyPc" | "keyMode">,
  heard: number,
  step: number,
  projectKey: ProjectKey | null,
  scaleLock: boolean,
): string {
  const down = step < 0;
  if (!scaleLockActive(sample, projectKey, scaleLock) || !projectKey) return down ? "Down one semitone" : "Up one semitone";
  const key = keyName((sample.keyPc as number) + Math.round(heard) + step, sample.keyMode as KeyMode);
  return `${down ? "Down" : "Up"} to ${key} (${pitchText(step)}), in ${keyLabel(projectKey)}`;
}
