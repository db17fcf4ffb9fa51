// The add-folders flow: folders from the dialog, the welcome screen or a drop are looked
// at first; folders with subfolders open the dialog where some can be left out.

import { create } from "zustand";
import { api } from "../api/commands";
import type { FolderCandidate } from "../api/types";
import { useLibrary } from "./library";

interface AddFoldersState {
  candidates: FolderCandidate[] | null;
  open: (c: FolderCandidate[]) => void;
  close: () => void;
}

export const useAddFolders = create<AddFoldersState>((set) => ({
  candidates: null,
  open: (candidates) => set({ candidates }),
  close: () => set({ candidates: null }),
}));

export async function addFoldersFlow(paths: string[]): Promise<void> {
  if (!paths.length) return;
  let candidates: FolderCandidate[] = [];
  try {
    candidates = (await api.folderCandidates(paths)) ?? [];
  } catch {
    candidates = [];
  }
  if (candidates.some((c) => c.subfolders && c.subfolders.length > 0)) {
    useAddFolders.getState().open(candidates);
    return;
  }
  await useLibrary.getState().addFolders(paths);
}
