// The record panel's words and numbers: source names, button labels, times, sizes, the
// typed threshold and the meter's geometry.

import type { CaptureSources, InputDevice, SourceSpec, TakeStatus } from "../../api/types";
import type { Phase } from "../../stores/record";

export const PRODUCT = "Brimloft Rururazer";

export const unsavedTakesTitle = (n: number) => `Move ${n === 1 ? "1 unsaved take" : `${n} unsaved takes`} to the Trash?`;

// "In 1+2" from zero-based channel numbers.
export const channelsLabel = (channels: number[]) => `In ${channels.map((c) => c + 1).join("+")}`;

export function rateText(rate: number): string {
  const k = rate / 1000;
  return `${Number.isInteger(k) ? k : k.toFixed(1)} kHz`;
}

function inputDetail(device: InputDevice, channels: number[]): string {
  const layout = device.channels > 2 ? channelsLabel(channels.length ? channels : [0, 1]) : device.channels === 1 ? "Mono" : "Stereo";
  return [layout, rateText(device.sampleRate)].join(" · ");
}

export function sourceName(spec: SourceSpec | null): string {
  if (!spec) return "Choose what to record";
  if (spec.kind === "system") return "Everything you hear";
  if (spec.kind === "app") return spec.name;
  return spec.device || "Default input";
}

export function sourceDetail(spec: SourceSpec | null, sources: CaptureSources | null): string {
  if (!spec) return "";
  if (spec.kind === "system") return sources?.systemIncludesVesk ? `Everything, ${PRODUCT}'s sounds too` : `Everything except ${PRODUCT}`;
  if (spec.kind === "app") {
    const app = sources?.apps.find((a) => a.pid === spec.pid) ?? sources?.apps.find((a) => a.name === spec.name);
    if (!sources) return "";
    return app ? (app.playing ? "Playing now" : "Quiet right now") : "Not open";
  }
  if (!sources) return "";
  const device = sources.inputs.find((d) => d.name === spec.device);
  return device ? inputDetail(device, spec.channels) : "Not connected";
}

// The chooser's line under "Everything you hear": whether the program's own sound is in
// it depends on the system, as the source button says.
export const systemChoiceHint = (sources: CaptureSources | null): string =>
  sources?.systemIncludesVesk ? `Everything, ${PRODUCT}'s sounds too` : `Whatever the computer plays, except ${PRODUCT}`;

export function recordButtonLabel(phase: Phase, startOnSound: boolean): string {
  if (phase === "recording") return "Stop and keep the take (R)";
  if (phase === "armed") return "Record now, without waiting (R)";
  return startOnSound ? "Arm: record from the first sound (R)" : "Record (R)";
}

// Minutes, seconds and tenths: 0:07.3, 12:30.0.
export function takeTime(seconds: number): string {
  const tenths = Math.max(0, Math.floor(seconds * 10));
  const m = Math.floor(tenths / 600);
  const s = (tenths % 600) / 10;
  return `${m}:${s.toFixed(1).padStart(4, "0")}`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1000) return `${bytes} bytes`;
  const units = ["KB", "MB", "GB"];
  let v = bytes;
  let unit = "";
  for (const u of units) {
    v /= 1000;
    unit = u;
    if (v < 1000) break;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${unit}`;
}

// A typed threshold: null for automatic, a level in dB (negative), or undefined when the
// text is no number (the edit is dropped).
export function parseThreshold(text: string): number | null | undefined {
  const t = text.trim().replace(/\u2212/g, "-").replace(/,/g, ".");
  if (t === "" || t.toLowerCase() === "auto") return null;
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(t)) return undefined;
  return -Math.abs(Number(t));
}

export const toDb = (linear: number) => 20 * Math.log10(Math.max(linear, 0.000001));

// The threshold's whole dB as the handle and the field show it: −42.
export const dbText = (db: number) => `${Math.round(db)}`.replace("-", "\u2212");

// How far up a level reaches: 0 at -60 dB, 1 at full scale.
export const levelRatio = (v: number) => Math.min(1, Math.max(0, (toDb(v) + 60) / 60));

export function barHalfHeight(v: number, height: number, barWidth: number): number {
  const c = height / 2 - barWidth / 2 - 1;
  return Math.max(0.5, levelRatio(v) * c);
}

// The threshold a drag at y sets, for a meter of that height; `grab` is how far from the
// line the press was.
export function dragThresholdDb(y: number, height: number, grab: number): number {
  const h = height / 2 - 2;
  const off = Math.min(h, Math.max(0, Math.abs(y - height / 2) - grab));
  return -60 + (off / h) * 60;
}

// The meter's words, top left, top right and bottom left.
export function meterTexts(
  phase: Phase,
  status: TakeStatus | null,
  o: { startOnSound: boolean; stopAfter: number | null; keepGoing: boolean; compact: boolean },
): { topLeft: string; recordingTime: boolean; late: boolean; topRight: string | null; clipTitle: boolean; bottomLeft: string | null } {
  const seconds = status?.seconds ?? 0;
  const late = phase === "recording" && seconds >= 840;
  let topLeft: string;
  if (phase === "recording") topLeft = takeTime(seconds);
  else if (phase === "opening") topLeft = "Opening…";
  else if (phase === "armed") topLeft = o.compact ? "Armed" : "Waiting for sound";
  else if (o.compact) topLeft = "Ready";
  else topLeft = o.startOnSound ? "R arms · a take starts on the first sound" : "R records";
  let topRight: string | null = null;
  let clipTitle = false;
  if (phase === "recording" && status?.clipped) {
    topRight = "CLIP";
    clipTitle = true;
  } else if (o.keepGoing && (phase === "armed" || phase === "recording") && (status?.takes ?? 0) > 0) topRight = `${status!.takes} kept`;
  let bottomLeft: string | null = null;
  if (late) bottomLeft = "Takes stop at 15:00";
  else if (phase === "armed" && status?.nothingYet) bottomLeft = "Nothing is coming through yet. Some apps block recording.";
  else if (phase === "recording" && o.stopAfter !== null && (status?.silentFor ?? 0) > 0.3)
    bottomLeft = `Stopping in ${Math.max(0, o.stopAfter - (status?.silentFor ?? 0)).toFixed(1)} s`;
  return { topLeft, recordingTime: phase === "recording", late, topRight, clipTitle, bottomLeft };
}
