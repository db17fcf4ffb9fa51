// The takes that landed: the list (with those waiting out their undo window), which are
// saved, the chosen and the renamed one, and what is done to them (play, save to
// Recordings, rename, move to the Trash).

import { create } from "zustand";
import { api } from "../api/commands";
import type { Sample, TakesListing } from "../api/types";
import { onRowChange, useBrowser } from "./browser";
import { useLibrary } from "./library";
import { usePlayer } from "./player";
import { toast, toastError } from "./toasts";

export interface TakesFields {
  takes: Sample[];
  takesSourceId: number | null;
  bytes: number;
  saved: number[];
  deleting: number[];
  landed: number | null;
  selectedId: number | null;
  renaming: number | null;
}

interface TakesState extends TakesFields {
  loadTakes: (quiet?: boolean) => Promise<void>;
  select: (id: number | null, options?: { play?: boolean }) => void;
  save: (id: number, quiet?: boolean) => Promise<Sample | null>;
  saveAll: () => Promise<void>;
  remove: (ids: number[]) => void;
  clearUnsaved: () => Promise<void>;
  rename: (id: number, name: string) => Promise<void>;
  setRenaming: (id: number | null) => void;
  onLanded: (landed: { id: number }) => Promise<void>;
  refreshRows: () => Promise<void>;
}

export const UNDO_MS = 10_000;

export const isUnsaved = (take: Pick<Sample, "sourceId">, takesSourceId = useTakes.getState().takesSourceId) =>
  takesSourceId !== null && take.sourceId === takesSourceId;

// Newest first, then by id.
const byNewest = (a: Sample, b: Sample) => (b.added ?? 0) - (a.added ?? 0) || b.id - a.id;

export const takesWord = (n: number) => (n === 1 ? "1 take" : `${n} takes`);
const quoted = (name: string) => `\u201c${name}\u201d`;

export const useTakes = create<TakesState>((set, get) => {
  // The library and the browser follow a take that moved into or out of Recordings.
  const refreshLibrary = () => {
    void useLibrary.getState().refresh();
    useBrowser.getState().refresh();
  };
  const listing = async (): Promise<TakesListing> => (await api.listTakes()) as TakesListing;
  const refreshNumbers = () =>
    listing().then(
      (l) => set({ bytes: l.bytes, takesSourceId: l.sourceId }),
      () => {},
    );

  return {
    takes: [],
    takesSourceId: null,
    bytes: 0,
    saved: [],
    deleting: [],
    landed: null,
    selectedId: null,
    renaming: null,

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

// An edit elsewhere in the page shows in the takes at once.
onRowChange((change) => {
  const s = useTakes.getState();
  if (!s.takes.length) return;
  const takes = s.takes.map((t) => {
    if ("rows" in change) return change.rows.find((r) => r.id === t.id) ?? t;
    return change.id === t.id ? { ...t, ...change.fields } : t;
  });
  if (takes.some((t, i) => t !== s.takes[i])) useTakes.setState({ takes });
});
