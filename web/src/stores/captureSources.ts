// What can be recorded (the inputs, the apps that play and everything the computer
// plays), and the looks again at it while the record panel or the strip shows it.

import { create } from "zustand";
import { api } from "../api/commands";
import type { CaptureSources } from "../api/types";
import { toastError } from "./toasts";

export interface CaptureSourcesFields {
  sources: CaptureSources | null;
}

interface CaptureSourcesState extends CaptureSourcesFields {
  loadSources: (quiet?: boolean) => Promise<void>;
}

// What can be recorded changes as apps start and stop playing: while the panel or the
// strip is open, the sources are looked at again this often (not in a hidden tab).
export const SOURCES_EVERY_MS = 2000;
let sourcesTimer: ReturnType<typeof setTimeout> | null = null;

export const useCaptureSources = create<CaptureSourcesState>((set, get) => ({
  sources: null,

  // An answer like the last one changes nothing, so an open menu stays as it is.
  loadSources: async (quiet = false) => {
    try {
      const sources = (await api.recordSources()) as CaptureSources;
      if (JSON.stringify(sources) !== JSON.stringify(get().sources)) set({ sources });
    } catch (e) {
      if (!quiet) toastError(e, "Couldn't list what can be recorded: ");
    }
  },
}));

// One look at a time, the next one a while after the last answer, while `shown` holds.
export function followSources(shown: () => boolean): void {
  if (sourcesTimer) return;
  sourcesTimer = setTimeout(async () => {
    const hidden = typeof document !== "undefined" && document.visibilityState === "hidden";
    if (shown() && !hidden) await useCaptureSources.getState().loadSources(true);
    sourcesTimer = null;
    if (shown()) followSources(shown);
  }, SOURCES_EVERY_MS);
}
