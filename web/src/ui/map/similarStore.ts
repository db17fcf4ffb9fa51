// The Similar sounds list: its target (a sample, a dropped file) and the latest results.

import { create } from "zustand";
import { api, type SimilarOptions } from "../../api/commands";
import { errorText } from "../../api/errors";
import type { Sample } from "../../api/types";
import { onRowChange, useBrowser } from "../../stores/browser";
import { setModeAspect, similarAspectOf, usePrefs, type Aspect, type SoundAspect } from "../../stores/prefs";
import { toastError } from "../../stores/toasts";

export type Target =
  | { kind: "sample"; row: Sample }
  | { kind: "file"; name: string; path: string; what: string | null }
  | { kind: "recording" };

export interface SimilarItem {
  row: Sample;
  score: number;
}

interface SimilarReply {
  target: Sample | null;
  items: SimilarItem[];
  pending: number;
  message: string | null;
}

interface SimilarState {
  target: Target | null;
  sourceId: number | null;
  items: SimilarItem[];
  index: number;
  loading: boolean;
  message: string | null;
  pending: number;
  // Find by recording while it listens: the microphone's level and the seconds so far.
  recording: { level: number; seconds: number } | null;
  find: (row: Sample) => void;
  fromFile: (path: string, what: string | null) => void;
  refresh: () => void;
  refreshIfWaiting: () => void;
  setAspect: (aspect: Aspect | SoundAspect) => void;
  setScope: (sourceId: number | null) => void;
  select: (index: number, play?: boolean) => void;
  move: (delta: number) => void;
  startRecording: () => Promise<void>;
  stopRecording: () => void;
  cancelRecording: () => void;
  onLevel: (level: { level: number; seconds: number; done: boolean }) => void;
}

let requestNo = 0;

export const fileName = (path: string) => path.split(/[/\\]/).pop() ?? path;

export const useSimilar = create<SimilarState>((set, get) => {
  // A recording target is answered by the recording just stopped, or later by the one
  // the program keeps.
  const ask = (target: Target, o: SimilarOptions, fresh: boolean) => {
    if (target.kind === "sample") return api.findSimilar(target.row.id, o);
    if (target.kind === "file") return api.similarToFile(target.path, o);
    return fresh ? api.stopRecording(o) : api.similarToRecording(o);
  };
  const request = async (target: Target, keepIndex: boolean, fresh = false) => {
    const n = ++requestNo;
    set({ target, loading: true, ...(keepIndex ? {} : { index: -1 }) });
    const o: SimilarOptions = { aspect: similarAspectOf(usePrefs.getState()), sourceId: get().sourceId };
    try {
      const reply = (await ask(target, o, fresh)) as SimilarReply;
      if (n !== requestNo) return;
      const items = reply.items ?? [];
      set({
        items,
        message: reply.message ?? null,
        pending: reply.pending ?? 0,
        loading: false,
        index: keepIndex ? Math.min(get().index, items.length - 1) : -1,
        ...(target.kind === "sample" && reply.target ? { target: { kind: "sample", row: reply.target } } : {}),
      });
    } catch (e) {
      if (n !== requestNo) return;
      set({ items: [], message: errorText(e), loading: false, index: -1 });
    }
  };
  return {
    target: null,
    sourceId: null,
    items: [],
    index: -1,
    loading: false,
    message: null,
    pending: 0,
    recording: null,
    find: (row) => void request({ kind: "sample", row }, false),
    fromFile: (path, what) => void request({ kind: "file", name: fileName(path), path, what }, false),
    refresh: () => {
      const t = get().target;
      if (t) void request(t, true);
    },
    refreshIfWaiting: () => {
      const s = get();
      if (s.target && !s.loading && s.pending > 0 && s.items.length < 10) s.refresh();
    },
    setAspect: (aspect) => {
      setModeAspect("similar", aspect);
      get().refresh();
    },
    setScope: (sourceId) => {
      set({ sourceId });
      get().refresh();
    },
    select: (index, play) => {
      const item = get().items[index];
      if (!item) return;
      set({ index });
      useBrowser.getState().selectRow(item.row, -1, play === undefined ? {} : { play });
    },
    move: (delta) => {
      const s = get();
      if (!s.items.length) return;
      const to = s.index < 0 ? (delta > 0 ? 0 : s.items.length - 1) : Math.max(0, Math.min(s.items.length - 1, s.index + delta));
      if (to !== s.index) s.select(to);
    },
    startRecording: async () => {
      if (get().recording) return;
      set({ recording: { level: 0, seconds: 0 } });
      try {
        await api.startRecording();
      } catch (e) {
        set({ recording: null });
        toastError(e);
      }
    },
    stopRecording: () => {
      if (!get().recording) return;
      set({ recording: null });
      void request({ kind: "recording" }, false, true);
    },
    cancelRecording: () => {
      set({ recording: null });
      api.cancelRecording().catch(() => {});
    },
    onLevel: (p) => {
      if (!get().recording || !p) return;
      if (p.done) get().stopRecording();
      else set({ recording: { level: p.level, seconds: p.seconds } });
    },
  };
});

// The other mode ranks by other aspects: the list is asked for again in the new one.
usePrefs.subscribe((now, before) => {
  if (now.songsOnly !== before.songsOnly) useSimilar.getState().refresh();
});

// An edit elsewhere in the page shows in the list and the target.
onRowChange((change) => {
  const patch = (r: Sample): Sample => {
    if ("rows" in change && change.rows) return change.rows.find((x) => x.id === r.id) ?? r;
    if ("id" in change && change.id === r.id) return { ...r, ...change.fields };
    return r;
  };
  const s = useSimilar.getState();
  if (!s.items.length && s.target?.kind !== "sample") return;
  useSimilar.setState({
    items: s.items.map((i) => ({ ...i, row: patch(i.row) })),
    target: s.target?.kind === "sample" ? { kind: "sample", row: patch(s.target.row) } : s.target,
  });
});
