// Texts of the map view's rows and cards.

import type { Sample } from "../../api/types";
import { keyMark, keyName, tempoText, type KeyMode } from "../../music/keys";
import type { Aspect, SoundAspect } from "../../stores/prefs";
import { grouped } from "../format";

export interface AspectChoice {
  value: Aspect | SoundAspect;
  label: string;
  title: string;
}

// Songs are matched by key, tempo and subdivision.
export const ASPECT_CHOICES: AspectChoice[] = [
  { value: "overall", label: "Overall", title: "Key, tempo and subdivision together" },
  { value: "key", label: "Key", title: "Same, relative and neighboring keys" },
  { value: "tempo", label: "Tempo", title: "Closest tempo within 20 BPM" },
  { value: "subdivision", label: "Subdivision", title: "Matching subdivisions of the beat" },
];

// Samples are compared by how they sound.
export const SOUND_ASPECT_CHOICES: AspectChoice[] = [
  { value: "overall", label: "Overall", title: "Timbre, pitch and envelope together" },
  { value: "timbre", label: "Timbre", title: "Tone color and brightness" },
  { value: "pitch", label: "Pitch", title: "The notes and how clearly pitched it is" },
  { value: "envelope", label: "Envelope", title: "How it starts, holds and fades" },
];

export const aspectChoices = (songs: boolean): AspectChoice[] => (songs ? ASPECT_CHOICES : SOUND_ASPECT_CHOICES);

// What Find similar promises in each mode.
export function similarTexts(songs: boolean) {
  return songs
    ? {
        button: "Find tracks with a compatible key, tempo and subdivision",
        record: "Record music to look for tracks with a compatible key, tempo and subdivision",
        noTarget: "Click a track on the map or choose Find Similar in the library.",
        start: "Select a track or drop an audio file to find compatible tracks.",
        none: "No compatible tracks found.",
      }
    : {
        button: "Find samples that sound like this one",
        record: "Record a sound to look for samples that sound like it",
        noTarget: "Click a sound on the map or choose Find Similar in the library.",
        start: "Select a sample or drop an audio file to find similar sounds.",
        none: "No similar sounds found.",
      };
}

// Key, tempo and subdivision, each only when known.
export function describeSample(s: Pick<Sample, "keyPc" | "keyMode" | "keySource" | "bpm" | "rhythm">, bpmFixed: boolean): string {
  const parts: string[] = [];
  if (s.keyPc !== null && s.keyMode !== null) parts.push(keyMark(s.keySource) + keyName(s.keyPc, s.keyMode as KeyMode));
  if (s.bpm) parts.push(`${tempoText(s.bpm, bpmFixed)} BPM`);
  const sub = s.rhythm?.subdivision;
  if (sub) parts.push(`${sub} per beat`);
  return parts.join(" · ");
}

// The first and last folder of the sample's folder, or its pack.
export function folderLine(s: Pick<Sample, "dir" | "pack">): string {
  const parts = s.dir.split("/").filter(Boolean);
  if (parts.length > 1) return `${parts[0]}  ›  ${parts[parts.length - 1]}`;
  return s.pack ?? parts[0] ?? "";
}

// Why the map holds fewer samples than the library: null when it holds them all (those
// still waiting for analysis have their own line).
export function leftOutText(left: { offline: number; failed: number; noFeatures: number }): string | null {
  const total = left.offline + left.failed + left.noFeatures;
  if (total === 0) return null;
  const is = (n: number) => (n === 1 ? "is" : "are");
  const parts: string[] = [];
  if (left.failed > 0) parts.push(`${grouped(left.failed)} couldn't be read`);
  if (left.noFeatures > 0) parts.push(`${grouped(left.noFeatures)} ${is(left.noFeatures)} silent or too short to compare`);
  if (left.offline > 0) parts.push(`${grouped(left.offline)} ${is(left.offline)} on a drive that isn't connected`);
  return `${grouped(total)} ${total === 1 ? "sample isn't" : "samples aren't"} on the map: ${parts.join(", ")}.`;
}
