// The words and numbers the preview panel writes.

import type { Sample } from "../../api/types";
import { noteName, sourceText, tempoMark, tempoText, trimmedNumber } from "../../music/keys";
import type { Plan } from "../../music/plan";
import { grouped } from "../format";

const MINUS = "−";
const signed = (v: number, text: string) => (v < 0 ? MINUS + text : text);

// m:ss.ss, negative times as 0: 0:05.20, 1:00.00.
export function clockText(seconds: number): string {
  const hundredths = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 100);
  const minutes = Math.floor(hundredths / 6000);
  const rest = (hundredths - minutes * 6000) / 100;
  return `${minutes}:${rest.toFixed(2).padStart(5, "0")}`;
}

export function transportTimeText(position: number, length: number): string {
  return `${clockText(position)} / ${clockText(length)}`;
}

// ±0 st, +2 st, −0.3 st: one decimal only when the value is not whole.
export function pitchText(semitones: number): string {
  const sign = semitones > 0.004 ? "+" : semitones < -0.004 ? MINUS : "±";
  const abs = sign === "±" ? 0 : Math.abs(semitones);
  const whole = Math.abs(abs - Math.round(abs)) <= 0.004;
  return `${sign}${whole ? String(Math.round(abs)) : abs.toFixed(1)} st`;
}

export const rateChanges = (plan: Pick<Plan, "rate">) => Math.abs(plan.rate - 1) > 0.0001;
const hasTempo = (s: Pick<Sample, "bpm">) => s.bpm !== null && s.bpm !== 0;

export interface TempoPill {
  text: string; // the pill's main text
  counted: string; // " ½×" / " 2×" (accent), or ""
  tail: string; // " → {target}" or " BPM", or ""
  small: string; // the small note after the pill, or ""
  tooltip: string;
}

type TempoSample = Pick<Sample, "kind" | "bpm" | "bpmSource">;
type TempoPlan = Pick<Plan, "rate" | "multiplier" | "sourceBpm" | "targetBpm" | "mode">;

export function tempoPill(sample: TempoSample, plan: TempoPlan, sync: boolean, bpmFixed: boolean): TempoPill {
  if (!hasTempo(sample)) {
    const text = sample.kind === "oneshot" && sample.bpmSource !== "user" ? "One-shot" : "No tempo";
    const tooltip = sample.bpmSource === "user" ? "No tempo, set by you" : "Give it a tempo";
    return { text, counted: "", tail: "", small: "", tooltip };
  }
  const changes = rateChanges(plan);
  const repitch = plan.mode === "repitch";
  const isMidi = sample.kind === "midi";
  const counted = plan.multiplier === 0.5 ? " ½×" : plan.multiplier === 2 ? " 2×" : "";
  const tail = changes && plan.targetBpm !== null ? ` → ${trimmedNumber(plan.targetBpm)}` : " BPM";
  const rate = `×${plan.rate.toFixed(3)}`;
  const small = changes ? rate + (repitch ? " tape" : "") : sync ? "in sync" : "original";

  let tooltip = "";
  const countedBpm = trimmedNumber(plan.sourceBpm ?? (sample.bpm as number));
  if (plan.multiplier === 0.5) tooltip += `Counted at half time (${countedBpm} BPM). `;
  else if (plan.multiplier === 2) tooltip += `Counted at double time (${countedBpm} BPM). `;
  if (changes) tooltip += `Playing at ${rate}${repitch ? ", like tape" : ""}. `;
  const source = sourceText("Tempo", sample.bpmSource, isMidi);
  if (isMidi) tooltip += `${source ?? "Tempo"}. Click to set it yourself.`;
  else if (sample.bpmSource === "audio") tooltip += `${source}. Half and double time, and setting it yourself, are in this menu.`;
  else if (sample.bpmSource === "user") tooltip += `${source}. Tempo options`;
  else tooltip += "Tempo options";

  return { text: tempoMark(sample.bpmSource) + tempoText(sample.bpm, bpmFixed), counted, tail, small, tooltip };
}

const plural = (n: number, one: string, many: string, text = String(n)) => `${text} ${n === 1 ? one : many}`;
const oneDecimal = (v: number) => signed(v, Math.abs(v).toFixed(1));

function sampleRateText(hz: number): string {
  return `${trimmedNumber(hz / 1000, 1)} kHz`;
}

function channelsText(n: number): string {
  return n === 1 ? "Mono" : n === 2 ? "Stereo" : `${n} ch`;
}

type FactsSample = Pick<Sample, "kind" | "ext" | "duration" | "loudness" | "peakDb" | "sampleRate" | "bitDepth" | "channels" | "beats" | "barBeats"> & {
  rhythm?: Sample["rhythm"];
};

export interface ClipNote {
  start: number;
  length: number;
  key: number;
  drum: string | null;
  velocity: number;
}

export interface MidiClip {
  notes: ClipNote[];
  beats: number;
  barBeats: number;
  tracks: number;
  channels: number;
}

// The facts under the name, in the order they are joined by " · ".
export function factsOf(sample: FactsSample, countedBpm: number | null, width: number, clip: MidiClip | null): string[] {
  if (sample.kind === "midi") return midiFacts(sample, clip);
  const out: string[] = [];
  if (sample.ext) out.push(sample.ext.replace(/^\./, "").toUpperCase());
  if (sample.duration !== null && countedBpm !== null && countedBpm > 0) {
    // Bars of the beat grid's meter, as the waveform's ruler counts them; 4 beats without one.
    const perBar = sample.rhythm?.barBeats && sample.rhythm.barBeats > 0 ? sample.rhythm.barBeats : 4;
    const bars = (sample.duration * countedBpm) / (60 * perBar);
    const n = Math.round(bars);
    if (n > 0 && Math.abs(bars - n) <= 0.1) out.push(plural(n, "bar", "bars"));
  }
  if (sample.loudness !== null && Number.isFinite(sample.loudness)) out.push(`${oneDecimal(sample.loudness)} LUFS`);
  else if (sample.peakDb !== null && Number.isFinite(sample.peakDb)) out.push(`${oneDecimal(sample.peakDb)} dB peak`);
  if (width >= 980) {
    if (sample.sampleRate) out.push(sampleRateText(sample.sampleRate));
    if (sample.bitDepth) out.push(`${sample.bitDepth}-bit`);
    if (sample.channels) out.push(channelsText(sample.channels));
  }
  return out;
}

function midiFacts(sample: FactsSample, clip: MidiClip | null): string[] {
  const out = ["MIDI"];
  const beats = clip?.beats || sample.beats;
  const barBeats = clip?.barBeats || sample.barBeats || 4;
  if (beats) {
    const bars = beats / barBeats;
    out.push(plural(bars, "bar", "bars", trimmedNumber(bars, 1)));
  }
  if (!clip) return out;
  const pitched = clip.notes.filter((n) => !n.drum);
  const hits = clip.notes.length - pitched.length;
  if (pitched.length) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const n of pitched) {
      lo = Math.min(lo, n.key);
      hi = Math.max(hi, n.key);
    }
    out.push(plural(pitched.length, "note", "notes", grouped(pitched.length)));
    out.push(lo === hi ? noteName(lo) : `${noteName(lo)}–${noteName(hi)}`);
  }
  if (hits) out.push(plural(hits, "hit", "hits", grouped(hits)));
  if (!clip.notes.length) out.push("no notes");
  if (clip.tracks > 1) out.push(`${clip.tracks} tracks`);
  else if (clip.channels > 1) out.push(`${clip.channels} channels`);
  return out;
}
