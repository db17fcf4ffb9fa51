// The notes of a MIDI file as "midi_clip" gives them, kept for the last 24 files.

import { useEffect, useState } from "react";
import type { Sample } from "../../api/types";
import { api } from "../../api/commands";
import type { MidiClip } from "./texts";

export const CLIP_CACHE_LIMIT = 24;
const clips = new Map<string, Promise<MidiClip>>();

type Fetch = (id: number) => Promise<unknown>;

function asClip(v: unknown): MidiClip {
  const o = (v ?? {}) as Record<string, unknown>;
  const count = (x: unknown) => (Array.isArray(x) ? x.length : typeof x === "number" ? x : 0);
  return {
    notes: Array.isArray(o.notes) ? (o.notes as MidiClip["notes"]) : [],
    beats: typeof o.beats === "number" ? o.beats : 0,
    barBeats: typeof o.barBeats === "number" ? o.barBeats : 0,
    tracks: count(o.tracks),
    channels: count(o.channels),
  };
}

// By id and roll text, oldest dropped first; a failed request leaves the cache.
export function loadClip(sample: Pick<Sample, "id" | "roll">, fetch: Fetch = (id) => api.midiClip(id)): Promise<MidiClip> {
  const key = `${sample.id}|${sample.roll ?? ""}`;
  const hit = clips.get(key);
  if (hit) {
    clips.delete(key);
    clips.set(key, hit);
    return hit;
  }
  const p = fetch(sample.id).then(asClip);
  clips.set(key, p);
  while (clips.size > CLIP_CACHE_LIMIT) clips.delete(clips.keys().next().value as string);
  p.catch(() => {
    if (clips.get(key) === p) clips.delete(key);
  });
  return p;
}

export function clipCacheKeys(): string[] {
  return [...clips.keys()];
}

// The clip of a MIDI file on a connected drive; null until it arrives (the roll stands in).
export function useMidiClip(sample: Sample | null): MidiClip | null {
  const [clip, setClip] = useState<{ id: number; clip: MidiClip } | null>(null);
  const wanted = sample && sample.kind === "midi" && sample.online !== false ? sample : null;
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    loadClip(wanted).then(
      (c) => live && setClip({ id: wanted.id, clip: c }),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wanted?.id, wanted?.roll]); // eslint-disable-line react-hooks/exhaustive-deps
  return wanted && clip && clip.id === wanted.id ? clip.clip : null;
}
