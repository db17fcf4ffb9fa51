// How a sample is heard: the project tempo and key, the sample's own edits, and the
// parameters the engine and the renderer receive, with the label the interface shows.

import type { ProcessParams, Rhythm } from "../api/types";
import { keyName, type KeyMode, trimmedNumber } from "./keys";

export interface PlanSample {
  kind: string;
  duration: number | null;
  bpm: number | null;
  rhythm: Rhythm | null;
  keyPc: number | null;
  keyMode: number | null;
}

export interface PlanProject {
  bpm: number;
  key: { pc: number; mode: number } | null;
  sync: boolean;
  matchKey: boolean;
  mode: "stretch" | "repitch";
  formants: boolean;
}

export interface PlanEdits {
  semitones: number;
  reverse: boolean;
  multiplier: "auto" | 0.5 | 1 | 2;
  mode: null | "stretch" | "repitch";
}

export interface Plan {
  params: ProcessParams;
  mode: "stretch" | "repitch";
  synced: boolean;
  multiplier: number;
  sourceBpm: number | null;
  targetBpm: number | null;
  rate: number;
  semitones: number;
  keyShift: number;
  keyFrom: string | null;
  keyTo: string | null;
  processed: boolean;
  shaped: boolean;
  regionStart: number;
  regionEnd: number;
  outputDuration: number;
  label: string;
}

const MIN_RATE = 0.25;
const MAX_RATE = 4;
const clampRate = (r: number) => Math.min(MAX_RATE, Math.max(MIN_RATE, r));
const hasTempo = (bpm: number | null) => bpm !== null && bpm !== 0;

// Of 0.5, 1 and 2, the count nearest the project tempo; a tie keeps the earlier winner.
// A tie is judged with a margin far below any audible difference, so that the switch
// point (√2 times the tagged tempo) keeps 1 in spite of rounding.
export function autoMultiplier(sampleBpm: number, projectBpm: number): 0.5 | 1 | 2 {
  const dist = (m: number) => Math.abs(Math.log2(projectBpm / (sampleBpm * m)));
  let best: 0.5 | 1 | 2 = 1;
  for (const m of [0.5, 1, 2] as const) {
    if (dist(m) < dist(best) - 1e-9) best = m;
  }
  return best;
}

// The shortest move, -6..+5, from the sample's key to the project key, both compared
// through their relative minors (a root note only as it is).
export function keyShift(sample: { keyPc: number | null; keyMode: number | null }, projectKey: { pc: number; mode: number } | null): number {
  if (sample.keyPc === null || sample.keyMode === null || !projectKey) return 0;
  const asMinor = (pc: number, mode: number) => (mode === 0 ? pc + 9 : pc);
  const from = sample.keyMode === 2 ? sample.keyPc : asMinor(sample.keyPc, sample.keyMode);
  const to = sample.keyMode === 2 ? projectKey.pc : asMinor(projectKey.pc, projectKey.mode);
  const d = (((to - from) % 12) + 12) % 12;
  return d < 6 ? d : d - 12;
}

function bpmWords(t: number): string {
  return `${trimmedNumber(t)} BPM`;
}

// "−" (the minus sign) for a fall, as every negative value the page writes.
function signedSemitones(s: number): string {
  const abs = Math.abs(s);
  const whole = Math.abs(abs - Math.round(abs)) < 1e-9;
  return `${s > 0 ? "+" : "−"}${whole ? String(Math.round(abs)) : abs.toFixed(2)} st`;
}

function baseParams(): Omit<ProcessParams, "rate" | "semitones" | "mode" | "formants" | "reverse" | "beat"> {
  return { regionStart: null, regionEnd: null, fadeIn: 0, fadeOut: 0, gainDb: 0, normalize: false, crossfade: 0.01 };
}

export function planProcessing(sample: PlanSample, project: PlanProject, edits: PlanEdits): Plan {
  return sample.kind === "midi" ? planMidi(sample, project, edits) : planAudio(sample, project, edits);
}

function keyTexts(sample: PlanSample, semitones: number, fractionalMark: boolean): { keyFrom: string | null; keyTo: string | null } {
  if (sample.keyPc === null || sample.keyMode === null) return { keyFrom: null, keyTo: null };
  const mode = sample.keyMode as KeyMode;
  const t = Math.round(semitones);
  let keyTo = keyName(sample.keyPc + t, mode);
  if (fractionalMark) {
    const rest = semitones - t;
    if (Math.abs(rest) >= 0.05) keyTo += rest > 0 ? "+" : "−";
  }
  return { keyFrom: keyName(sample.keyPc, mode), keyTo };
}

function planAudio(sample: PlanSample, project: PlanProject, edits: PlanEdits): Plan {
  const duration = sample.duration ?? 0;
  const mode = edits.mode ?? project.mode;
  const tempo = hasTempo(sample.bpm);
  const bpm = sample.bpm ?? 0;
  const multiplier = tempo ? (edits.multiplier === "auto" ? autoMultiplier(bpm, project.bpm) : edits.multiplier) : 1;
  const sourceBpm = tempo ? bpm * multiplier : null;
  const synced = project.sync && sourceBpm !== null;
  const u = synced ? project.bpm / (sourceBpm as number) : 1;
  const shift = project.matchKey && project.key ? keyShift(sample, project.key) : 0;

  let rate: number;
  let semitones: number;
  if (mode === "repitch") {
    rate = clampRate(synced ? u : 2 ** ((shift + edits.semitones) / 12));
    semitones = 12 * Math.log2(rate);
  } else {
    rate = clampRate(u);
    semitones = shift + edits.semitones;
  }
  const targetBpm = synced ? project.bpm : tempo ? (mode === "repitch" ? bpm * rate : bpm) : null;
  const rateChanges = Math.abs(rate - 1) > 0.0001;
  const pitchChanges = Math.abs(semitones) > 0.001;
  const processed = edits.reverse || pitchChanges || rateChanges;
  const { keyFrom, keyTo } = keyTexts(sample, semitones, true);

  const parts: string[] = [];
  if (rateChanges) parts.push(targetBpm !== null ? bpmWords(targetBpm) : `×${rate.toFixed(2)}`);
  if (pitchChanges) {
    parts.push(keyTo !== null && !keyTo.endsWith("+") && !keyTo.endsWith("−") ? keyTo : signedSemitones(semitones));
  }
  if (edits.reverse) parts.push("reversed");

  const params: ProcessParams = {
    rate,
    semitones: mode === "repitch" ? 0 : semitones,
    mode,
    formants: project.formants,
    reverse: edits.reverse,
    ...baseParams(),
    beat: sample.rhythm ? sample.rhythm.beatSeconds : null,
    rhythm: sample.rhythm ?? null,
  };
  return {
    params,
    mode,
    synced,
    multiplier,
    sourceBpm,
    targetBpm,
    rate,
    semitones,
    keyShift: shift,
    keyFrom,
    keyTo,
    processed,
    shaped: edits.reverse,
    regionStart: 0,
    regionEnd: duration,
    outputDuration: duration / rate,
    label: parts.join(", "),
  };
}

function planMidi(sample: PlanSample, project: PlanProject, edits: PlanEdits): Plan {
  const duration = sample.duration ?? 0;
  const fileTempo = hasTempo(sample.bpm) ? (sample.bpm as number) : null;
  const synced = project.sync && fileTempo !== null;
  const rate = synced ? clampRate(project.bpm / (fileTempo as number)) : 1;
  const shift = project.matchKey && project.key ? keyShift(sample, project.key) : 0;
  const semitones = Math.round(shift + edits.semitones);
  const targetBpm = fileTempo !== null ? fileTempo * rate : null;
  const { keyFrom, keyTo } = keyTexts(sample, semitones, false);
  const rateChanges = Math.abs(rate - 1) > 0.0001;
  const parts: string[] = [];
  if (rateChanges && targetBpm !== null) parts.push(bpmWords(targetBpm));
  if (semitones !== 0) parts.push(keyTo ?? signedSemitones(semitones));
  const params: ProcessParams = {
    rate,
    semitones,
    mode: "stretch",
    formants: false,
    reverse: false,
    ...baseParams(),
    beat: fileTempo !== null ? 60 / fileTempo : null,
  };
  return {
    params,
    mode: "stretch",
    synced,
    multiplier: 1,
    sourceBpm: fileTempo,
    targetBpm,
    rate,
    semitones,
    keyShift: shift,
    keyFrom,
    keyTo,
    processed: rateChanges || semitones !== 0,
    shaped: false,
    regionStart: 0,
    regionEnd: duration,
    outputDuration: duration / rate,
    label: parts.join(", "),
  };
}
