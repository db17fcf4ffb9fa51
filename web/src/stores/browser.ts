// The search results and the selection: paged, checked against the query they were
// asked for, so that an answer to an older search never shows.

import { create } from "zustand";
import { api } from "../api/commands";
import { errorText } from "../api/errors";
import type { Filters, Sample } from "../api/types";
import { useLibrary } from "./library";
import { usePlayer } from "./player";
import { songsMode, usePrefs } from "./prefs";
import { toastError } from "./toasts";

export type View =
  | { type: "all" }
  | { type: "favorites" }
  | { type: "recent-played" }
  | { type: "recent-added" }
  | { type: "collection"; id: number }
  | { type: "folder"; sourceId: number; dir: string };

export interface FilterFields {
  bpmMin: number | null;
  bpmMax: number | null;
  halfDouble: boolean;
  subdivisions: number[];
  key: { pc: number; mode: number; compatible?: boolean; includeUnpitched?: boolean; rootInScale?: boolean; byNotes?: boolean } | null;
  durMin: number | null;
  durMax: number | null;
  formats: string[];
  channels: number | null;
  sampleRates: number[];
  tags: string[];
  excludeTags: string[];
  createdFrom: number | null;
  createdTo: number | null;
}

export const EMPTY_FILTERS: FilterFields = {
  bpmMin: null,
  bpmMax: null,
  halfDouble: false,
  subdivisions: [],
  key: null,
  durMin: null,
  durMax: null,
  formats: [],
  channels: null,
  sampleRates: [],
  tags: [],
  excludeTags: [],
  createdFrom: null,
  createdTo: null,
};

export const PAGE_SIZE = 100;
export const TEXT_PAUSE_MS = 140;
export const FACETS_PAUSE_MS = 180;
export const MAX_RANGE = 5000;

export function sameView(a: View, b: View): boolean {
  if (a.type !== b.type) return false;
  if (a.type === "collection" && b.type === "collection") return a.id === b.id;
  if (a.type === "folder" && b.type === "folder") return a.sourceId === b.sourceId && a.dir === b.dir;
  return true;
}

export interface BrowserFields {
  view: View;
  text: string;
  categories: string[];
  filters: FilterFields;
  sort: string;
  desc: boolean;
  seed: number;
  queryKey: number;
  version: number;
  total: number | null;
  // Why the current query has no answer at all (its first page failed), or null.
  failed: string | null;
  pages: Record<number, { version: number; rows: Sample[] }>;
  facets: unknown;
  selectedIndex: number;
  selected: Sample | null;
  picked: number[];
  anchor: number;
  // MIDI files are listed only on their own: the program leaves them out of every list
  // unless the kind asked for is "midi".
  kind: BrowseKind;
}

export type BrowseKind = "all" | "midi";

interface BrowserState extends BrowserFields {
  setView: (view: View, kind?: BrowseKind) => void;
  setKind: (kind: BrowseKind) => void;
  setText: (text: string) => void;
  toggleCategory: (name: string, combine: boolean) => void;
  setFilters: (fields: Partial<FilterFields>) => void;
  resetFilters: () => void;
  clearAll: () => void;
  restoreFilters: (saved: { filters: FilterFields; kind?: BrowseKind; categories: string[] }) => void;
  setSort: (sort: string, desc?: boolean) => void;
  shuffle: () => void;
  ensureRange: (first: number, last: number) => void;
  refresh: () => void;
  rowAt: (index: number) => Sample | undefined;
  loadRow: (index: number) => Promise<Sample | undefined>;
  selectRow: (row: Sample, index: number, options?: { play?: boolean }) => void;
  selectIndex: (index: number, options?: { play?: boolean }) => Promise<void>;
  move: (delta: number) => void;
  togglePick: (row: Sample, index: number) => void;
  pickRange: (index: number, additive: boolean) => Promise<void>;
  pickAll: () => Promise<void>;
  clearPicked: () => void;
  patchRow: (id: number, fields: Partial<Sample>) => void;
  replaceRows: (rows: Sample[]) => void;
  toggleFavorite: (row: Sample) => Promise<void>;
}

export function queryFilters(s: Pick<BrowserFields, "view" | "text" | "categories" | "filters"> & { kind?: BrowseKind }): Filters {
  const f: Filters = { songsOnly: songsMode(), text: s.text, kind: s.kind === "midi" ? "midi" : null, categories: s.categories, ...s.filters };
  const v = s.view;
  if (v.type === "favorites") f.favorites = true;
  else if (v.type === "recent-added") f.recent = "added";
  else if (v.type === "recent-played") f.recent = "played";
  else if (v.type === "collection") f.collectionId = v.id;
  else if (v.type === "folder") {
    f.sourceId = v.sourceId;
    f.dir = v.dir;
  }
  return f;
}

export function querySort(s: Pick<BrowserFields, "view" | "sort" | "desc" | "seed">): { sort: string; desc: boolean; seed: number } {
  if (s.sort === "relevance" && s.view.type === "recent-played") return { sort: "played", desc: false, seed: s.seed };
  if (s.sort === "relevance" && s.view.type === "recent-added") return { sort: "added", desc: true, seed: s.seed };
  return { sort: s.sort, desc: s.desc, seed: s.seed };
}

export function activeFilterCount(f: FilterFields): number {
  let n = 0;
  if (f.bpmMin !== null || f.bpmMax !== null) n++;
  if (f.subdivisions.length) n++;
  if (f.key) n++;
  if (f.durMin !== null || f.durMax !== null) n++;
  if (f.formats.length) n++;
  if (f.channels !== null) n++;
  if (f.sampleRates.length) n++;
  if (f.createdFrom !== null || f.createdTo !== null) n++;
  return n + f.tags.length + f.excludeTags.length;
}

// Views that keep their own copies of rows (takes, Similar sounds) follow every patch.
type RowListener = (change: { id: number; fields: Partial<Sample> } | { rows: Sample[] }) => void;
const rowListeners = new Set<RowListener>();
export function onRowChange(fn: RowListener): () => void {
  rowListeners.add(fn);
  return () => rowListeners.delete(fn);
}

const inFlight = new Set<string>();
let textTimer: ReturnType<typeof setTimeout> | null = null;
let facetsTimer: ReturnType<typeof setTimeout> | null = null;

export const useBrowser = create<BrowserState>((set, get) => {
  function loadPage(n: number): Promise<void> {
    const s = get();
    const key = `${s.queryKey}|${s.version}|${n}`;
    if (inFlight.has(key)) return Promise.resolve();
    inFlight.add(key);
    const { queryKey, version } = s;
    const order = querySort(s);
    return api
      .query({ filters: queryFilters(s), sort: order.sort, desc: order.desc, seed: order.seed, offset: n * PAGE_SIZE, limit: PAGE_SIZE })
      .then((page) => {
        const now = get();
        if (now.queryKey !== queryKey) return;
        const rows = page.rows ?? [];
        const update: Partial<BrowserFields> = {
          pages: { ...now.pages, [n]: { version, rows } },
          total: page.total,
          failed: null,
        };
        if (now.selected) {
          const fresh = rows.find((r) => r.id === now.selected!.id);
          if (fresh) update.selected = fresh;
        }
        set(update);
        const player = usePlayer.getState();
        if (player.row && !player.row.rhythm) {
          const copy = rows.find((r) => r.id === player.id);
          if (copy && copy.rhythm) player.replaceRow(copy);
        }
      })
      .catch((e) => {
        // A query that never got its count shows why, not the count of the one before.
        const now = get();
        if (now.queryKey === queryKey && now.total === null) set({ failed: errorText(e) });
        toastError(e);
      })
      .finally(() => inFlight.delete(key));
  }

  function askFacets(): void {
    if (facetsTimer) clearTimeout(facetsTimer);
    facetsTimer = setTimeout(() => {
      facetsTimer = null;
      const s = get();
      const { queryKey } = s;
      api
        .facets(queryFilters(s))
        .then((facets) => {
          if (get().queryKey === queryKey) set({ facets });
        })
        .catch(() => {});
    }, FACETS_PAUSE_MS);
  }

  function newQuery(fields: Partial<BrowserFields>): void {
    set((s) => ({ ...fields, queryKey: s.queryKey + 1, total: null, failed: null, pages: {}, selectedIndex: -1, picked: [], anchor: -1 }));
    void loadPage(0);
    askFacets();
  }

  // Switching between songs and samples mode is a new query over another library.
  usePrefs.subscribe((now, before) => {
    if (now.songsOnly === before.songsOnly) return;
    newQuery({});
    useLibrary.getState().refreshStats();
  });

  function pageOf(index: number) {
    return Math.floor(index / PAGE_SIZE);
  }

  function isMissing(n: number): boolean {
    const s = get();
    const p = s.pages[n];
    return !p || p.version < s.version;
  }

  function pickedOrSelected(): number[] {
    const s = get();
    if (s.picked.length) return [...s.picked];
    return s.selected ? [s.selected.id] : [];
  }

  return {
    view: { type: "all" },
    text: "",
    categories: [],
    filters: { ...EMPTY_FILTERS },
    sort: "relevance",
    desc: false,
    seed: 1,
    queryKey: 0,
    version: 0,
    total: null,
    failed: null,
    pages: {},
    facets: null,
    selectedIndex: -1,
    selected: null,
    picked: [],
    anchor: -1,
    kind: "all",

    // A view of the sidebar shows all its samples, or with kind "midi" its MIDI files.
    setView: (view, kind = "all") => newQuery({ view, kind }),
    setKind: (kind) => {
      if (kind !== get().kind) newQuery({ kind });
    },
    setText: (text) => {
      set({ text });
      if (textTimer) clearTimeout(textTimer);
      textTimer = setTimeout(() => {
        textTimer = null;
        newQuery({});
      }, TEXT_PAUSE_MS);
    },
    toggleCategory: (name, combine) => {
      const c = get().categories;
      let next: string[];
      if (combine) next = c.includes(name) ? c.filter((x) => x !== name) : [...c, name];
      else next = c.length === 1 && c[0] === name ? [] : [name];
      newQuery({ categories: next });
    },
    setFilters: (fields) => newQuery({ filters: { ...get().filters, ...fields } }),
    resetFilters: () => newQuery({ filters: { ...EMPTY_FILTERS } }),
    clearAll: () => newQuery({ filters: { ...EMPTY_FILTERS }, categories: [] }),
    restoreFilters: (saved) => newQuery({ filters: { ...saved.filters }, categories: [...saved.categories], ...(saved.kind ? { kind: saved.kind } : {}) }),
    setSort: (sort, desc = false) => newQuery({ sort, desc }),
    shuffle: () => newQuery({ sort: "random", seed: Math.floor(Math.random() * 2 ** 30) }),

    ensureRange: (first, last) => {
      const s = get();
      if (s.total !== null) last = Math.min(last, s.total - 1);
      for (let n = pageOf(Math.max(0, first)); n <= pageOf(Math.max(0, last)); n++) {
        if (isMissing(n)) void loadPage(n);
      }
    },

    refresh: () => {
      set((s) => ({ version: s.version + 1 }));
      void loadPage(0);
      askFacets();
      const sel = get().selected;
      if (sel) {
        api
          .sample(sel.id)
          .then((fresh) => {
            if (get().selected?.id === sel.id) set({ selected: fresh });
          })
          .catch(() => {});
      }
    },

    rowAt: (index) => get().pages[pageOf(index)]?.rows[index % PAGE_SIZE],
    loadRow: async (index) => {
      const s = get();
      if (s.total === null || index < 0 || index >= s.total) return undefined;
      const have = s.rowAt(index);
      if (have) return have;
      const { queryKey } = s;
      await loadPage(pageOf(index));
      if (get().queryKey !== queryKey) return undefined;
      return get().rowAt(index);
    },

    selectRow: (row, index, options = {}) => {
      set({ selected: row, selectedIndex: index, anchor: index, picked: [] });
      const play = options.play ?? usePrefs.getState().autoplay;
      if (play) void usePlayer.getState().play(row);
    },
    selectIndex: async (index, options) => {
      const row = await get().loadRow(index);
      if (row) get().selectRow(row, index, options);
    },
    move: (delta) => {
      const s = get();
      if (!s.total) return;
      const from = s.selectedIndex >= 0 ? s.selectedIndex : delta > 0 ? -1 : s.total;
      const to = Math.max(0, Math.min(s.total - 1, from + delta));
      if (to !== s.selectedIndex) void s.selectIndex(to);
    },

    togglePick: (row, index) => {
      const s = get();
      let set_ = pickedOrSelected();
      let selected = s.selected;
      let selectedIndex = s.selectedIndex;
      if (set_.includes(row.id)) {
        set_ = set_.filter((id) => id !== row.id);
        if (s.selected?.id === row.id) {
          for (let i = set_.length - 1; i >= 0; i--) {
            const found = findLoaded(s.pages, set_[i]);
            if (found) {
              selected = found.row;
              selectedIndex = found.index;
              break;
            }
          }
        }
      } else {
        set_.push(row.id);
        selected = row;
        selectedIndex = index;
      }
      set({ picked: set_.length > 1 ? set_ : [], anchor: index, selected, selectedIndex });
    },

    pickRange: async (index, additive) => {
      const s = get();
      if (s.anchor < 0 || s.total === null) {
        const row = await s.loadRow(index);
        if (row) s.selectRow(row, index, { play: false });
        return;
      }
      const lastIndex = Math.max(0, s.total - 1);
      const lo = Math.max(0, Math.min(Math.min(s.anchor, index), lastIndex));
      const hi = Math.min(Math.max(s.anchor, index), lo + MAX_RANGE - 1, lastIndex);
      const { queryKey } = s;
      for (let n = pageOf(lo); n <= pageOf(hi); n++) {
        if (isMissing(n)) await loadPage(n);
        if (get().queryKey !== queryKey) return;
      }
      const ids = additive ? pickedOrSelected() : [];
      for (let i = lo; i <= hi; i++) {
        const r = get().rowAt(i);
        if (r && !ids.includes(r.id)) ids.push(r.id);
      }
      const row = get().rowAt(index) ?? get().selected;
      set({ picked: ids.length > 1 ? ids : [], selected: row, selectedIndex: index });
    },

    pickAll: async () => {
      const s = get();
      const { queryKey } = s;
      try {
        const ids = await api.queryIds(queryFilters(s), querySort(s));
        if (get().queryKey !== queryKey) return;
        set({ picked: ids.length > 1 ? ids : [] });
        if (!get().selected && ids.length > 0) await get().selectIndex(0, { play: false });
      } catch (e) {
        toastError(e);
      }
    },
    clearPicked: () => set({ picked: [] }),

    patchRow: (id, fields) => {
      for (const l of rowListeners) l({ id, fields });
      set((s) => ({
        pages: mapRows(s.pages, (r) => (r.id === id ? { ...r, ...fields } : r)),
        selected: s.selected?.id === id ? { ...s.selected, ...fields } : s.selected,
      }));
    },
    replaceRows: (rows) => {
      for (const l of rowListeners) l({ rows });
      const byId = new Map(rows.map((r) => [r.id, r]));
      set((s) => ({
        pages: mapRows(s.pages, (r) => byId.get(r.id) ?? r),
        selected: s.selected ? (byId.get(s.selected.id) ?? s.selected) : null,
      }));
    },

    toggleFavorite: async (row) => {
      const favorite = !row.favorite;
      get().patchRow(row.id, { favorite });
      try {
        await api.setFavorite([row.id], favorite);
        useLibrary.getState().refreshStats();
        if (get().view.type === "favorites") get().refresh();
      } catch (e) {
        get().patchRow(row.id, { favorite: row.favorite });
        toastError(e);
      }
    },
  };
});

function mapRows(pages: BrowserFields["pages"], fn: (r: Sample) => Sample): BrowserFields["pages"] {
  const out: BrowserFields["pages"] = {};
  for (const [k, p] of Object.entries(pages)) out[Number(k)] = { version: p.version, rows: p.rows.map(fn) };
  return out;
}

function findLoaded(pages: BrowserFields["pages"], id: number): { row: Sample; index: number } | null {
  for (const [k, p] of Object.entries(pages)) {
    const i = p.rows.findIndex((r) => r.id === id);
    if (i >= 0) return { row: p.rows[i], index: Number(k) * PAGE_SIZE + i };
  }
  return null;
}

export function rowsForAction(): number[] {
  const s = useBrowser.getState();
  if (s.picked.length > 1) return [...s.picked];
  return s.selected ? [s.selected.id] : [];
}

export async function fetchRowsForAction(): Promise<Sample[]> {
  const ids = rowsForAction();
  const s = useBrowser.getState();
  const known = new Map<number, Sample>();
  for (const p of Object.values(s.pages)) for (const r of p.rows) known.set(r.id, r);
  if (s.selected) known.set(s.selected.id, s.selected);
  const missing = ids.filter((id) => !known.has(id));
  if (missing.length) for (const r of await api.samples(missing)) known.set(r.id, r);
  return ids.map((id) => known.get(id)).filter((r): r is Sample => r !== undefined);
}

export async function listOrder(rows: Sample[]): Promise<Sample[]> {
  if (rows.length < 2) return rows;
  const s = useBrowser.getState();
  const ids = await api.queryIds(queryFilters(s), querySort(s));
  const pos = new Map(ids.map((id, i) => [id, i]));
  const inList = rows.filter((r) => pos.has(r.id)).sort((a, b) => pos.get(a.id)! - pos.get(b.id)!);
  return [...inList, ...rows.filter((r) => !pos.has(r.id))];
}
