// The library sidebar's state: sources, collections, counts, progress and the folder tree.

import { create } from "zustand";
import { api } from "../api/commands";
import type { Collection, IndexProgress, LibraryStats, Source, SubDir } from "../api/types";
import { toast, toastError } from "./toasts";

export const folderKey = (sourceId: number, dir: string) => `${sourceId}:${dir}`;

// Inside (s, d): another key beginning with "s:d/" (for the root "s:").
export function isInside(key: string, sourceId: number, dir: string): boolean {
  const own = folderKey(sourceId, dir);
  const prefix = dir === "" ? `${sourceId}:` : `${own}/`;
  return key !== own && key.startsWith(prefix);
}

export function anyOpenInside(expanded: Record<string, true>, sourceId: number, dir: string): boolean {
  return Object.keys(expanded).some((k) => isInside(k, sourceId, dir));
}

// Open folders whose subfolders are loaded: what "Collapse all folders" would close.
export function anyOpenWithChildren(expanded: Record<string, true>, dirs: Record<string, SubDir[]>): boolean {
  return Object.keys(expanded).some((k) => (dirs[k]?.length ?? 0) > 0);
}

interface LibraryState {
  loaded: boolean;
  sources: Source[];
  collections: Collection[];
  stats: LibraryStats | null;
  progress: IndexProgress;
  dirs: Record<string, SubDir[]>;
  expanded: Record<string, true>;
  refresh: () => Promise<boolean>;
  refreshStats: () => void;
  refreshCollections: () => Promise<void>;
  // An "index-progress" event.
  setProgress: (p: IndexProgress) => void;
  // Asks "index_progress"; its answer is taken unless an event came meanwhile.
  askProgress: () => Promise<void>;
  // With `closeInside` every folder inside is closed first (an Alt-click on the arrow).
  toggleExpanded: (sourceId: number, dir: string, closeInside?: boolean) => void;
  collapseAll: (sourceId?: number, dir?: string) => void;
  loadDirs: (sourceId: number, dir: string) => Promise<void>;
  setExcluded: (sourceId: number, dir: string, excluded: boolean) => Promise<boolean>;
  addFolders: (paths: string[], exclude?: Record<string, string[]>) => Promise<number>;
  removeSource: (id: number) => Promise<void>;
  rescan: (id: number) => Promise<void>;
}

const EMPTY_PROGRESS: IndexProgress = { total: 0, done: 0, scanning: false, refreshing: false };

// Counts "index-progress" events, so that an answer asked for before the latest one is
// not shown over it.
let progressEvents = 0;

// Whether the indexer has work in hand: while it has, the page asks for its progress
// now and then as well, so that an event the page missed (its stream was away) leaves
// no stale count on show.
export const indexing = (p: IndexProgress) => p.scanning || (p.total > 0 && p.done < p.total);

export const useLibrary = create<LibraryState>((set, get) => ({
  loaded: false,
  sources: [],
  collections: [],
  stats: null,
  progress: EMPTY_PROGRESS,
  dirs: {},
  expanded: {},

  refresh: async () => {
    try {
      const [sources, collections, stats] = await Promise.all([api.listSources(), api.collections(), api.stats()]);
      set({ sources, collections, stats, loaded: true });
    } catch (e) {
      toastError(e);
      return false;
    }
    // Folders of sources that are gone are forgotten rather than asked for.
    const { sources } = get();
    const known = new Set(sources.map((s) => String(s.id)));
    const ofKnown = (k: string) => known.has(k.slice(0, k.indexOf(":")));
    const expanded = keep(get().expanded, ofKnown);
    set({ expanded, dirs: keep(get().dirs, ofKnown) });
    const wanted = new Set<string>(sources.map((s) => folderKey(s.id, "")));
    for (const k of Object.keys(expanded)) wanted.add(k);
    for (const k of wanted) {
      const i = k.indexOf(":");
      void get().loadDirs(Number(k.slice(0, i)), k.slice(i + 1));
    }
    return true;
  },
  refreshStats: () => {
    api.stats().then((stats) => set({ stats })).catch(() => {});
  },
  refreshCollections: async () => {
    try {
      set({ collections: await api.collections() });
    } catch (e) {
      toastError(e);
    }
  },
  setProgress: (progress) => {
    progressEvents++;
    set({ progress });
  },
  askProgress: async () => {
    const seen = progressEvents;
    try {
      const progress = await api.progress();
      if (progressEvents === seen) set({ progress });
    } catch {
      /* the next event or answer tells */
    }
  },
  toggleExpanded: (sourceId, dir, closeInside = false) => {
    const key = folderKey(sourceId, dir);
    const expanded: Record<string, true> = {};
    for (const k of Object.keys(get().expanded)) if (!closeInside || !isInside(k, sourceId, dir)) expanded[k] = true;
    if (expanded[key]) delete expanded[key];
    else {
      expanded[key] = true;
      void get().loadDirs(sourceId, dir);
    }
    set({ expanded });
  },
  collapseAll: (sourceId, dir = "") => {
    if (sourceId === undefined) {
      set({ expanded: {} });
      return;
    }
    const expanded: Record<string, true> = {};
    for (const k of Object.keys(get().expanded)) if (!isInside(k, sourceId, dir)) expanded[k] = true;
    set({ expanded });
  },
  loadDirs: async (sourceId, dir) => {
    try {
      const list = await api.listDirs(sourceId, dir);
      set({ dirs: { ...get().dirs, [folderKey(sourceId, dir)]: list } });
    } catch (e) {
      toastError(e);
    }
  },
  setExcluded: async (sourceId, dir, excluded) => {
    try {
      await api.setDirExcluded(sourceId, dir, excluded);
    } catch (e) {
      toastError(e);
      return false;
    }
    // An excluded folder leaves the tree, with everything open inside it.
    if (excluded) {
      const own = folderKey(sourceId, dir);
      set({ expanded: keep(get().expanded, (k) => k !== own && !isInside(k, sourceId, dir)) });
    }
    return get().refresh();
  },
  addFolders: async (paths, exclude = {}) => {
    if (!paths.length) return 0;
    let added = 0;
    try {
      const answer = await api.addSources(paths, exclude);
      added = addedCount(answer);
    } catch (e) {
      toastError(e);
      return 0;
    }
    await get().refresh();
    if (added === 0) toast("Those folders are already in your library", "info");
    return added;
  },
  removeSource: async (id) => {
    try {
      await api.removeSource(id);
      await get().refresh();
    } catch (e) {
      toastError(e);
    }
  },
  rescan: async (id) => {
    try {
      await api.rescanSource(id);
    } catch (e) {
      toastError(e);
    }
  },
}));

function keep<T>(record: Record<string, T>, wanted: (key: string) => boolean): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [k, v] of Object.entries(record)) if (wanted(k)) out[k] = v;
  return out;
}

// The answer lists the sources it added (as a list, or under "added").
function addedCount(answer: unknown): number {
  if (Array.isArray(answer)) return answer.length;
  if (answer && typeof answer === "object") {
    const a = (answer as Record<string, unknown>).added;
    if (Array.isArray(a)) return a.length;
    if (typeof a === "number") return a;
  }
  return 0;
}
