// The page's view of preview playback: its own clock, corrected by every "playback" event.

import { create } from "zustand";
import { api } from "../api/commands";
import type { PlaybackStatus, Sample } from "../api/types";
import { planProcessing } from "../music/plan";
import { usePrefs } from "./prefs";
import { projectOf, useProject } from "./project";
import { editsOf } from "./sampleEdits";
import { toast, toastError } from "./toasts";

export type PlayerStatus = "idle" | "loading" | "playing" | "paused";

export interface PlayerFields {
  id: number | null;
  row: Sample | null;
  status: PlayerStatus;
  looping: boolean;
  anchor: number;
  anchorAt: number;
  length: number;
  rate: number;
  reverse: boolean;
  regionStart: number;
  regionEnd: number;
  // Seconds the page's clock ran ahead of the engine when the last report came; the
  // playhead sheds them by moving at half speed instead of stepping back.
  ahead?: number;
}

interface PlayerState extends PlayerFields {
  play: (row: Sample, start?: number) => Promise<void>;
  toggle: (row: Sample | null) => void;
  seek: (row: Sample, position: number) => void;
  stop: () => void;
  setLooping: (looping: boolean) => void;
  handleEvent: (event: PlaybackStatus) => void;
  replaceRow: (row: Sample) => void;
}

let clock = () => performance.now();
export function setPlayerClock(fn: () => number): void {
  clock = fn;
}

export function loopsFor(row: { kind: string }): boolean {
  const p = usePrefs.getState();
  if (p.playNext) return false;
  return row.kind === "oneshot" ? p.loopShots : p.loopLoops;
}

export function planFor(row: Sample) {
  return planProcessing(row, projectOf(useProject.getState()), editsOf(row.id));
}

export function playheadOf(s: PlayerFields, now = clock()): number {
  let v = s.anchor;
  if (s.status === "playing") {
    const run = ((now - s.anchorAt) / 1000) * s.rate;
    v += run - Math.min(s.ahead ?? 0, run / 2);
  }
  if (s.length > 0) v = s.looping ? ((v % s.length) + s.length) % s.length : Math.min(v, s.length);
  return v;
}

export function positionOf(s: PlayerFields, now = clock()): number {
  const head = playheadOf(s, now);
  return s.reverse ? s.regionEnd - head : s.regionStart + head;
}

// A report of the playback the page is already showing whose position is behind the
// page's own clock: the engine's sound started or ran later than the page's clock
// assumed (a device that starts slowly, a loaded machine). The playhead keeps its
// place and catches the engine up by slowing down, never by stepping back. Seeks,
// starts, loop wraps and changed playback take the engine's position as it is.
function keptAhead(s: PlayerFields, e: PlaybackStatus, now: number): Partial<PlayerFields> {
  if (s.status !== "playing" || e.rate !== s.rate || e.reverse !== s.reverse) return {};
  if (e.regionStart !== s.regionStart || e.regionEnd !== s.regionEnd || e.length !== s.length) return {};
  const head = playheadOf(s, now);
  const gap = head - e.timeline;
  const bound = s.length > 0 ? Math.min(2, s.length / 2) : 2;
  if (!(gap > 0 && gap < bound)) return {};
  return { anchor: head, ahead: gap };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export const usePlayer = create<PlayerState>((set, get) => ({
  id: null,
  row: null,
  status: "idle",
  looping: false,
  anchor: 0,
  anchorAt: 0,
  length: 0,
  rate: 1,
  reverse: false,
  regionStart: 0,
  regionEnd: 0,
  ahead: 0,

  play: async (row, start) => {
    if (row.online === false) {
      toast("This sample's drive isn't connected");
      return;
    }
    const looping = loopsFor(row);
    const plan = planFor(row);
    const params = plan.params;
    const regionStart = 0;
    const regionEnd = row.duration ?? 0;
    const processed =
      params.mode === "repitch" || Math.abs(plan.rate - 1) > 0.0001 || Math.abs(params.semitones) > 0.001;
    let anchor = 0;
    if (start !== undefined && start !== null) {
      const p = clamp(start, regionStart, regionEnd);
      anchor = params.reverse ? regionEnd - p : p - regionStart;
    }
    set({
      id: row.id,
      row,
      status: "loading",
      looping,
      anchorAt: clock(),
      ahead: 0,
      regionStart,
      regionEnd,
      length: regionEnd - regionStart,
      reverse: params.reverse,
      rate: processed ? plan.rate : 1,
      anchor,
    });
    try {
      await api.play(row.id, start ?? null, looping, params);
    } catch (e) {
      if (get().id === row.id) set({ status: "idle" });
      toastError(e);
    }
  },

  toggle: (row) => {
    if (!row) return;
    const s = get();
    if (s.id !== row.id || s.status === "idle") {
      void s.play(row);
      return;
    }
    if (s.status === "playing" || s.status === "loading") {
      set({ status: "paused", anchor: playheadOf(s), anchorAt: clock(), ahead: 0 });
      api.pause().catch(toastError);
    } else if (s.status === "paused") {
      set({ status: "playing", anchorAt: clock(), ahead: 0 });
      api.resume().catch(toastError);
    }
  },

  seek: (row, position) => {
    const s = get();
    if (s.id !== row.id || s.status === "idle") {
      void s.play(row, position);
      return;
    }
    const p = clamp(position, s.regionStart, s.regionEnd);
    set({ anchor: s.reverse ? s.regionEnd - p : p - s.regionStart, anchorAt: clock(), ahead: 0 });
    api.seek(position).catch(toastError);
  },

  stop: () => {
    set({ status: "idle", anchor: 0 });
    api.stop().catch(toastError);
  },

  setLooping: (looping) => {
    set({ looping });
    api.setLoop(looping).catch(toastError);
  },

  handleEvent: (e) => {
    const s = get();
    const now = clock();
    const correction = {
      anchor: e.timeline,
      anchorAt: now,
      ahead: 0,
      length: e.length,
      rate: e.rate,
      reverse: e.reverse,
      regionStart: e.regionStart,
      regionEnd: e.regionEnd,
      looping: e.looping,
    };
    switch (e.state) {
      // The page changes its own state at once when it pauses, resumes or plays, so a
      // report that contradicts it is the engine's answer to an earlier command still
      // on its way: a "playing" while the page is paused, a "paused" while it plays.
      case "playing":
        if (e.id !== null && e.id === s.id && s.status !== "paused")
          set({ ...correction, ...keptAhead(s, e, now), status: "playing" });
        break;
      case "paused":
        if (e.id === s.id && s.status !== "playing" && s.status !== "loading") set({ ...correction, status: "paused" });
        break;
      case "stopped":
        if (s.status !== "loading") set({ status: "idle", anchor: 0 });
        break;
      case "ended":
        if (e.id === s.id) set({ status: "idle", anchor: 0 });
        break;
      case "error":
        if (e.id === null || e.id === undefined || e.id === s.id) set({ status: "idle" });
        if (e.message) toast(e.message);
        break;
    }
  },

  replaceRow: (row) => {
    if (get().id === row.id) set({ row });
  },
}));
