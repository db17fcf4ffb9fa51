// The record panel's state: what is recorded, the capture's phase and last status, and
// the takes that landed (play, save to Recordings, rename, move to the Trash).

import { create } from "zustand";
import { api } from "../api/commands";
import { errorText } from "../api/errors";
import type {
  CaptureSources,
  CaptureState,
  Problem,
  RecordSettings,
  Retention,
  Sample,
  SourceSpec,
  TakeFormat,
  TakeOptions,
  TakesListing,
  TakeStatus,
} from "../api/types";
import { onRowChange, useBrowser } from "./browser";
import { useLibrary } from "./library";
import { clearHistory, levelHistory, pushBars } from "./levelHistory";
import { usePlayer } from "./player";
import { usePrefs } from "./prefs";
import { toast, toastError } from "./toasts";
import { useView } from "./view";

export type Phase = CaptureState | "opening";

type OptionFields = Partial<{ recordStartOnSound: boolean; recordStopAfter: null | 1 | 2 | 4; recordKeepGoing: boolean; recordThresholdDb: number | null }>;

export interface RecordFields {
  open: boolean;
  miniOpen: boolean;
  miniTakes: boolean;
  sources: CaptureSources | null;
  phase: Phase;
  status: TakeStatus | null;
  problem: Problem | null;
  takes: Sample[];
  takesSourceId: number | null;
  bytes: number;
  saved: number[];
  deleting: number[];
  landed: number | null;
  selectedId: number | null;
  renaming: number | null;
  settings: RecordSettings | null;
}

interface RecordState extends RecordFields {
  setOpen: (open: boolean) => void;
  setMiniOpen: (open: boolean) => void;
  setMiniTakes: (on: boolean) => void;
  loadSources: (quiet?: boolean) => Promise<void>;
  loadTakes: (quiet?: boolean) => Promise<void>;
  setSource: (source: SourceSpec) => void;
  optionsChanged: (fields: OptionFields) => void;
  setThresholdDb: (db: number | null) => void;
  arm: () => Promise<void>;
  recordNow: () => void;
  stop: () => void;
  select: (id: number | null, options?: { play?: boolean }) => void;
  save: (id: number, quiet?: boolean) => Promise<Sample | null>;
  saveAll: () => Promise<void>;
  remove: (ids: number[]) => void;
  clearUnsaved: () => Promise<void>;
  rename: (id: number, name: string) => Promise<void>;
  setRenaming: (id: number | null) => void;
  loadSettings: (quiet?: boolean) => Promise<void>;
  setSettings: (change: { format: TakeFormat } | { retention: Retention }) => Promise<void>;
  setShortcut: (shortcut: string | null) => Promise<boolean>;
  onStatus: (status: TakeStatus) => void;
  onLanded: (landed: { id: number }) => Promise<void>;
  onNotice: (notice: { message: string; tone: "error" | "info"; settings: string | null }) => void;
  refreshRows: () => Promise<void>;
}

export const UNDO_MS = 10_000;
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

export const isUnsaved = (take: Pick<Sample, "sourceId">, takesSourceId = useRecord.getState().takesSourceId) =>
  takesSourceId !== null && take.sourceId === takesSourceId;

// Newest first, then by id.
const byNewest = (a: Sample, b: Sample) => (b.added ?? 0) - (a.added ?? 0) || b.id - a.id;

export const takesWord = (n: number) => (n === 1 ? "1 take" : `${n} takes`);
const quoted = (name: string) => `\u201c${name}\u201d`;

let optionsTimer: ReturnType<typeof setTimeout> | null = null;

// What can be recorded changes as apps start and stop playing: while the panel or the
// strip is open, the sources are looked at again this often (not in a hidden tab).
export const SOURCES_EVERY_MS = 2000;
let sourcesTimer: ReturnType<typeof setTimeout> | null = null;

export const useRecord = create<RecordState>((set, get) => {
  // The library and the browser follow a take that moved into or out of Recordings.
  const refreshLibrary = () => {
    void useLibrary.getState().refresh();
    useBrowser.getState().refresh();
  };
  const listing = async (): Promise<TakesListing> => (await api.listTakes()) as TakesListing;
  // One look at a time, the next one a while after the last answer, until both close.
  const followSources = () => {
    if (sourcesTimer) return;
    sourcesTimer = setTimeout(async () => {
      const hidden = typeof document !== "undefined" && document.visibilityState === "hidden";
      if ((get().open || get().miniOpen) && !hidden) await get().loadSources(true);
      sourcesTimer = null;
      if (get().open || get().miniOpen) followSources();
    }, SOURCES_EVERY_MS);
  };
  const refreshNumbers = () =>
    listing().then(
      (l) => set({ bytes: l.bytes, takesSourceId: l.sourceId }),
      () => {},
    );

  return {
    open: false,
    miniOpen: false,
    miniTakes: false,
    sources: null,
    phase: "idle",
    status: null,
    problem: null,
    takes: [],
    takesSourceId: null,
    bytes: 0,
    saved: [],
    deleting: [],
    landed: null,
    selectedId: null,
    renaming: null,
    settings: null,

    setOpen: (open) => {
      set({ open });
      if (open) {
        void get().loadSources();
        void get().loadTakes();
        followSources();
      }
    },
    setMiniOpen: (miniOpen) => {
      set(miniOpen ? { miniOpen } : { miniOpen, miniTakes: false });
      if (miniOpen) {
        void get().loadSources();
        void get().loadTakes();
        followSources();
      }
    },
    setMiniTakes: (miniTakes) => set({ miniTakes }),

    // An answer like the last one changes nothing, so an open menu stays as it is.
    loadSources: async (quiet = false) => {
      try {
        const sources = (await api.recordSources()) as CaptureSources;
        if (JSON.stringify(sources) !== JSON.stringify(get().sources)) set({ sources });
      } catch (e) {
        if (!quiet) toastError(e, "Couldn't list what can be recorded: ");
      }
    },

    // Takes waiting out their undo window stay in the list's rows (hidden), so that an
    // undo after a reload finds them there again.
    loadTakes: async (quiet = false) => {
      try {
        const l = await listing();
        const s = get();
        const rows = [...l.rows];
        for (const t of s.takes) {
          if ((s.saved.includes(t.id) || s.deleting.includes(t.id)) && !rows.some((r) => r.id === t.id)) rows.push(t);
        }
        rows.sort(byNewest);
        set({ takes: rows, takesSourceId: l.sourceId, bytes: l.bytes });
      } catch (e) {
        if (!quiet) toastError(e, "Couldn't load your takes: ");
      }
    },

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

    // The chosen take is the browser's selection too, so the preview panel shows it.
    select: (selectedId, options = {}) => {
      set({ selectedId });
      const take = get().takes.find((t) => t.id === selectedId);
      if (take) useBrowser.getState().selectRow(take, -1, options);
    },

    save: async (id, quiet = false) => {
      let row: Sample;
      try {
        row = (await api.saveTake(id)) as Sample;
      } catch (e) {
        toastError(e);
        return null;
      }
      if (!quiet) toast(`Saved ${quoted(row.name)} to Recordings`, "info");
      set((s) => ({ takes: s.takes.map((t) => (t.id === id ? row : t)), saved: s.saved.includes(id) ? s.saved : [...s.saved, id] }));
      useBrowser.getState().replaceRows([row]);
      refreshLibrary();
      void refreshNumbers();
      return row;
    },

    saveAll: async () => {
      let n = 0;
      for (const t of get().takes.filter((t) => isUnsaved(t) && !get().deleting.includes(t.id))) {
        if (await get().save(t.id, true)) n++;
      }
      if (n > 0) toast(`Saved ${takesWord(n)} to Recordings`, "info");
    },

    remove: (ids) => {
      const s = get();
      const gone = s.takes.filter((t) => ids.includes(t.id) && !s.deleting.includes(t.id));
      if (gone.length === 0) return;
      const goneIds = gone.map((t) => t.id);
      const player = usePlayer.getState();
      if (player.id !== null && goneIds.includes(player.id) && player.status !== "idle") player.stop();
      set({ deleting: [...s.deleting, ...goneIds], selectedId: s.selectedId !== null && goneIds.includes(s.selectedId) ? null : s.selectedId });
      const browser = useBrowser.getState();
      if (browser.selected && goneIds.includes(browser.selected.id)) useBrowser.setState({ selected: null, selectedIndex: -1 });
      const wasSaved = gone.some((t) => !isUnsaved(t));
      const release = () => set((st) => ({ deleting: st.deleting.filter((id) => !goneIds.includes(id)) }));
      const timer = setTimeout(async () => {
        try {
          await api.trashTakes(goneIds);
        } catch (e) {
          release();
          toastError(e);
          return;
        }
        set((st) => ({
          takes: st.takes.filter((t) => !goneIds.includes(t.id)),
          deleting: st.deleting.filter((id) => !goneIds.includes(id)),
          saved: st.saved.filter((id) => !goneIds.includes(id)),
        }));
        void get().loadTakes();
        if (wasSaved) refreshLibrary();
      }, UNDO_MS);
      const what = gone.length === 1 ? quoted(gone[0].name) : `${gone.length} takes`;
      toast(`Moved ${what} to the Trash`, "info", {
        label: "Undo",
        run: () => {
          clearTimeout(timer);
          release();
        },
      });
    },

    clearUnsaved: async () => {
      try {
        const n = (await api.clearUnsavedTakes()) as number;
        if (n > 0) toast(`Moved ${takesWord(n)} to the Trash`, "info");
      } catch (e) {
        toastError(e);
        return;
      }
      await get().loadTakes();
    },

    rename: async (id, name) => {
      set({ renaming: null });
      const take = get().takes.find((t) => t.id === id);
      const next = name.trim();
      if (!take || next === "" || next === take.name) return;
      try {
        const results = (await api.renameSamples([{ id, name: next }])) as { error?: string | null }[];
        if (results[0]?.error) {
          toast(`Couldn't rename: ${results[0].error}`);
          return;
        }
        const rows = (await api.samples([id])) as Sample[];
        if (rows.length) {
          set((s) => ({ takes: s.takes.map((t) => rows.find((r) => r.id === t.id) ?? t) }));
          useBrowser.getState().replaceRows(rows);
        }
      } catch (e) {
        toastError(e);
      }
    },
    setRenaming: (renaming) => set({ renaming }),

    loadSettings: async (quiet = false) => {
      try {
        set({ settings: (await api.recordSettings()) as RecordSettings });
      } catch (e) {
        if (!quiet) toastError(e);
      }
    },
    setSettings: async (change) => {
      try {
        set({ settings: (await api.setRecordSettings(change)) as RecordSettings });
      } catch (e) {
        toastError(e);
      }
    },
    setShortcut: async (shortcut) => {
      try {
        set({ settings: (await api.setRecordShortcut(shortcut)) as RecordSettings });
        return true;
      } catch (e) {
        toastError(e);
        return false;
      }
    },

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

    onLanded: async ({ id }) => {
      try {
        const row = (await api.sample(id)) as Sample | null;
        if (row) set((s) => ({ takes: [row, ...s.takes.filter((t) => t.id !== id)], landed: id }));
      } catch (e) {
        toastError(e);
        return;
      }
      void refreshNumbers();
    },

    onNotice: (n) => {
      if (!n?.message) return;
      const page = n.settings;
      toast(n.message, n.tone === "info" ? "info" : "error", page ? { label: "Open settings", run: () => void api.openPrivacySettings(page).catch(toastError) } : undefined);
    },

    refreshRows: async () => {
      const ids = get().takes.map((t) => t.id);
      if (!ids.length) return;
      try {
        const rows = (await api.samples(ids)) as Sample[];
        const byId = new Map(rows.map((r) => [r.id, r]));
        set((s) => ({ takes: s.takes.filter((t) => byId.has(t.id) || !ids.includes(t.id)).map((t) => byId.get(t.id) ?? t) }));
      } catch {
        // Only numbers and names refresh here; the next landing or reload catches up.
      }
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

// An edit elsewhere in the page shows in the takes at once.
onRowChange((change) => {
  const s = useRecord.getState();
  if (!s.takes.length) return;
  const takes = s.takes.map((t) => {
    if ("rows" in change) return change.rows.find((r) => r.id === t.id) ?? t;
    return change.id === t.id ? { ...t, ...change.fields } : t;
  });
  if (takes.some((t, i) => t !== s.takes[i])) useRecord.setState({ takes });
});
