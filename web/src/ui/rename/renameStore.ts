// Which samples the rename dialog is open for, and renaming them (also undoing that).

import { create } from "zustand";
import { api } from "../../api/commands";
import type { Sample } from "../../api/types";
import { fetchRowsForAction, listOrder, useBrowser } from "../../stores/browser";
import { useLibrary } from "../../stores/library";
import { toast, toastError } from "../../stores/toasts";
import { grouped } from "../format";

interface RenameState {
  rows: Sample[] | null;
  collection: string | null;
  open: (rows: Sample[]) => Promise<void>;
  close: () => void;
}

export const useRename = create<RenameState>((set) => ({
  rows: null,
  collection: null,
  open: async (rows) => {
    if (!rows.length) return;
    const v = useBrowser.getState().view;
    const collection = v.type === "collection" ? (useLibrary.getState().collections.find((c) => c.id === v.id)?.name ?? null) : null;
    let ordered = rows;
    try {
      ordered = await listOrder(rows);
    } catch {
      // The given order stays.
    }
    set({ rows: ordered, collection });
  },
  close: () => set({ rows: null, collection: null }),
}));

// The picked samples, or the selected one.
export async function renamePicked(): Promise<void> {
  try {
    await useRename.getState().open(await fetchRowsForAction());
  } catch (e) {
    toastError(e);
  }
}

const counted = (n: number, one: string, many: string) => `${grouped(n)} ${n === 1 ? one : many}`;

interface RenameResult {
  id: number;
  from: string;
  to: string;
  error: string | null;
}

export async function renameMany(renames: { id: number; name: string }[], undo = false): Promise<void> {
  const results = (await api.renameSamples(renames)) as RenameResult[];
  try {
    useBrowser.getState().replaceRows(await api.samples(renames.map((r) => r.id)));
  } catch {
    // The list refreshes below anyway.
  }
  useBrowser.getState().refresh();
  const failed = results.filter((r) => r.error);
  if (failed.length) toast(`Couldn't rename ${counted(failed.length, "file", "files")}: ${failed[0].error}`);
  const done = results.filter((r) => !r.error && r.from !== r.to);
  if (!done.length) return;
  if (undo) {
    toast(`Put back ${counted(done.length, "name", "names")}`, "info");
    return;
  }
  toast(`Renamed ${counted(done.length, "file", "files")}`, "info", {
    label: "Undo",
    run: () => void renameMany(done.map((r) => ({ id: r.id, name: r.from })), true).catch((e) => toastError(e)),
  });
}
