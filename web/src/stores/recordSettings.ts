// The record settings the program keeps: the format of new takes, how long unsaved takes
// are kept, and the record shortcut.

import { create } from "zustand";
import { api } from "../api/commands";
import type { RecordSettings, Retention, TakeFormat } from "../api/types";
import { toastError } from "./toasts";

export interface RecordSettingsFields {
  settings: RecordSettings | null;
}

interface RecordSettingsState extends RecordSettingsFields {
  loadSettings: (quiet?: boolean) => Promise<void>;
  setSettings: (change: { format: TakeFormat } | { retention: Retention }) => Promise<void>;
  setShortcut: (shortcut: string | null) => Promise<boolean>;
}

export const useRecordSettings = create<RecordSettingsState>((set) => ({
  settings: null,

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
}));
