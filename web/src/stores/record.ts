// The record panel and the capture: whether the panel (or the mini player's strip) is
// shown, what is recorded with which options, the capture's phase and last status, and
// the record key.

import { create } from "zustand";
import { api } from "../api/commands";
import { errorText } from "../api/errors";
import type { CaptureState, Problem, SourceSpec, TakeOptions, TakeStatus } from "../api/types";
import { followSources, useCaptureSources } from "./captureSources";
import { clearHistory, levelHistory, pushBars } from "./levelHistory";
import { usePrefs } from "./prefs";
import { useTakes } from "./takes";
import { toast, toastError } from "./toasts";
import { useView } from "./view";

export type Phase = CaptureState | "opening";

type OptionFields = Partial<{ recordStartOnSound: boolean; recordStopAfter: null | 1 | 2 | 4; recordKeepGoing: boolean; recordThresholdDb: number | null }>;

export interface RecordFields {
  open: boolean;
  miniOpen: boolean;
  miniTakes: boolean;
  phase: Phase;
  status: TakeStatus | null;
  problem: Problem | null;
}

interface RecordState extends RecordFields {
  setOpen: (open: boolean) => void;
  setMiniOpen: (open: boolean) => void;
  setMiniTakes: (on: boolean) => void;
  setSource: (source: SourceSpec) => void;
  optionsChanged: (fields: OptionFields) => void;
  setThresholdDb: (db: number | null) => void;
  arm: () => Promise<void>;
  recordNow: () => void;
  stop: () => void;
  onStatus: (status: TakeStatus) => void;
  onNotice: (notice: { message: string; tone: "error" | "info"; settings: string | null }) => void;
}

export const OPTIONS_PAUSE_MS = 25;
const DEFAULT_THRESHOLD = 10 ** (-48 / 20);

export function takeOptions(): TakeOptions {
  const p = usePrefs.getState();
  return {
    startOnSound: p.recordStartOnSound,
    stopAfter: p.recordStopAfter,
    keepGoing: p.recordKeepGoing,
    thresholdDb: p.recordThresholdDb,
    utcOffset: -new Date().getTimezoneOffset(),
  };
}

// The stored source as the program reads it, or null when it is none of its kinds.
export function sourceSpec(value: unknown): SourceSpec | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (v.kind === "system") return { kind: "system" };
  if (v.kind === "input" && typeof v.device === "string")
    return { kind: "input", device: v.device, channels: Array.isArray(v.channels) ? v.channels.filter((c): c is number => Number.isInteger(c)) : [] };
  if (v.kind === "app" && typeof v.pid === "number" && typeof v.name === "string") return { kind: "app", pid: v.pid, name: v.name };
  return null;
}

export const currentSource = (): SourceSpec | null => sourceSpec(usePrefs.getState().recordSource);

// A threshold is used when a take starts on sound or silence ends it.
export const thresholdInUse = (p: { recordStartOnSound: boolean; recordStopAfter: number | null } = usePrefs.getState()) =>
  p.recordStartOnSound || p.recordStopAfter !== null;

// Linear: the manual threshold, else the source's automatic one.
export function effectiveThreshold(thresholdDb: number | null, status: TakeStatus | null): number {
  if (thresholdDb !== null) return 10 ** (thresholdDb / 20);
  return status?.threshold ?? DEFAULT_THRESHOLD;
}

export const clampThresholdDb = (db: number) => Math.min(-6, Math.max(-60, Math.round(db)));

let optionsTimer: ReturnType<typeof setTimeout> | null = null;

export const useRecord = create<RecordState>((set, get) => {
  const shown = () => get().open || get().miniOpen;
  // What an opened panel or strip shows, read afresh, and the sources followed while open.
  const showing = () => {
    void useCaptureSources.getState().loadSources();
    void useTakes.getState().loadTakes();
    followSources(shown);
  };

  return {
    open: false,
    miniOpen: false,
    miniTakes: false,
    phase: "idle",
    status: null,
    problem: null,

    setOpen: (open) => {
      set({ open });
      if (open) showing();
    },
    setMiniOpen: (miniOpen) => {
      set(miniOpen ? { miniOpen } : { miniOpen, miniTakes: false });
      if (miniOpen) showing();
    },
    setMiniTakes: (miniTakes) => set({ miniTakes }),

    setSource: (source) => {
      const before = JSON.stringify(usePrefs.getState().recordSource ?? null);
      usePrefs.getState().set({ recordSource: source });
      set({ problem: null });
      if (JSON.stringify(source) !== before && get().phase !== "idle") void get().arm();
    },

    optionsChanged: (fields) => {
      usePrefs.getState().set(fields);
      if (get().phase === "idle") return;
      if (optionsTimer) clearTimeout(optionsTimer);
      optionsTimer = setTimeout(() => {
        optionsTimer = null;
        api.setTakeOptions(takeOptions()).catch(toastError);
      }, OPTIONS_PAUSE_MS);
    },

    setThresholdDb: (db) => {
      const value = db === null || !Number.isFinite(db) ? null : clampThresholdDb(db);
      if (value === usePrefs.getState().recordThresholdDb) return;
      get().optionsChanged({ recordThresholdDb: value });
    },

    arm: async () => {
      const source = currentSource();
      if (!source) {
        if (!useView.getState().mini) get().setOpen(true);
        return;
      }
      set({ phase: "opening", problem: null });
      clearHistory();
      try {
        const notice = (await api.armTake(source, takeOptions())) as Problem | null;
        if (notice) set({ phase: "idle", problem: { message: notice.message, settings: notice.settings ?? null }, status: null });
      } catch (e) {
        set({ phase: "idle", problem: { message: errorText(e), settings: null }, status: null });
      }
    },
    recordNow: () => void api.recordTakeNow().catch(toastError),
    stop: () => void api.stopTake().catch(toastError),

    onStatus: (status) => {
      const was = get().phase;
      if (was === "recording" && status.state !== "recording") clearHistory();
      const bars = Array.isArray(status.bars) ? status.bars : [];
      pushBars(bars);
      if (status.state === "recording") {
        if (was !== "recording") levelHistory.takeStart = Math.max(0, levelHistory.total - bars.length - 20);
      } else levelHistory.takeStart = -1;
      set({ phase: status.state, status });
    },

    onNotice: (n) => {
      if (!n?.message) return;
      const page = n.settings;
      toast(n.message, n.tone === "info" ? "info" : "error", page ? { label: "Open settings", run: () => void api.openPrivacySettings(page).catch(toastError) } : undefined);
    },
  };
});

// The record key (R) and the shortcut from anywhere: the first press opens the panel (the
// strip in the mini player); then idle arms, armed records now, recording stops.
export function recordAction(fromShortcut: boolean): void {
  const r = useRecord.getState();
  const mini = useView.getState().mini;
  const shown = mini ? r.miniOpen : r.open;
  if (!shown) {
    if (mini) r.setMiniOpen(true);
    else r.setOpen(true);
    if (!fromShortcut) return;
  }
  const phase = useRecord.getState().phase;
  if (phase === "idle") void r.arm();
  else if (phase === "armed") r.recordNow();
  else if (phase === "recording") r.stop();
}
