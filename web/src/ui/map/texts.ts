// Texts of the map view's rows and cards.

import type { Sample } from "../../api/types";
import { keyMark, keyName, tempoText, type KeyMode } from "../../music/keys";
import type { Aspect } from "../../stores/prefs";

export const ASPECT_CHOICES: { value: Aspect; label: string; title: string }[] = [
  { value: "overall", label: "Overall", title: "Key, tempo and subdivision together" },
  { value: "key", label: "Key", title: "Same, relative and neighboring keys" },
  { value: "tempo", label: "Tempo", title: "Closest tempo within 20 BPM" },
  { value: "subdivision", label: "Subdivision", title: "Matching subdivisions of the beat" },
];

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
