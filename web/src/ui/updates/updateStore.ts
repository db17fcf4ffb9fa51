// Looking for a new version, downloading it in the background, and installing it with a
// restart when the user asks. The updater itself is the framework's.

import { create } from "zustand";
import { errorText } from "../../api/errors";
import { listen } from "../../host";
import { restartApp, updaterCheck, updaterDownload, updaterInstall } from "../../host/desktop";
import { useHostFeatures } from "../../host/features";
import { usePrefs } from "../../stores/prefs";

export interface Updater {
  check: () => Promise<{ version: string; rid: number } | null>;
  // Runs the download, handing each report to `onEvent`; resolves when it completes.
  download: (rid: number, onEvent: (e: { event: string; data?: Record<string, unknown> }) => void) => Promise<void>;
  install: (rid: number) => Promise<void>;
  restart: () => Promise<void>;
}

let serial = 0;
const frameworkUpdater: Updater = {
  check: () => updaterCheck(),
  download: async (rid, onEvent) => {
    const channel = `update-${Date.now()}-${++serial}`;
    const stop = await listen<{ event: string; data?: Record<string, unknown> }>(`channel:${channel}`, onEvent);
    try {
      await updaterDownload(rid, channel);
    } finally {
      stop();
    }
  },
  install: async (rid) => void (await updaterInstall(rid)),
  restart: () => restartApp(),
};

let updater: Updater = frameworkUpdater;
export function useUpdater(u: Updater | null): void {
  updater = u ?? frameworkUpdater;
}

export type UpdateStatus = "idle" | "checking" | "current" | "downloading" | "ready" | "installing" | "error";

interface UpdateState {
  status: UpdateStatus;
  version: string | null;
  progress: number | null;
  error: string | null;
  dismissed: boolean;
  check: (silent?: boolean) => Promise<void>;
  restart: () => Promise<void>;
  dismiss: () => void;
}

let downloaded: number | null = null;
const BUSY: UpdateStatus[] = ["checking", "downloading", "ready", "installing"];

export const useUpdates = create<UpdateState>((set, get) => ({
  status: "idle",
  version: null,
  progress: null,
  error: null,
  dismissed: false,
  check: async (silent = false) => {
    if (BUSY.includes(get().status)) return;
    set({ status: "checking", error: null });
    try {
      const found = await updater.check();
      if (!found) {
        set({ status: "current" });
        return;
      }
      set({ status: "downloading", version: found.version, progress: null, dismissed: false });
      let total = 0;
      let received = 0;
      await updater.download(found.rid, (e) => {
        if (e.event === "Started") total = Number(e.data?.contentLength ?? 0) || 0;
        else if (e.event === "Progress") {
          received += Number(e.data?.chunkLength ?? 0) || 0;
          if (total > 0) set({ progress: Math.min(1, received / total) });
        }
      });
      downloaded = found.rid;
      set({ status: "ready", progress: 1 });
    } catch (e) {
      console.error("vesk: update check failed", e);
      set(silent ? { status: "idle" } : { status: "error", error: errorText(e) });
    }
  },
  restart: async () => {
    if (downloaded === null) return;
    set({ status: "installing", error: null });
    try {
      await updater.install(downloaded);
      await updater.restart();
    } catch (e) {
      console.error("vesk: installing the update failed", e);
      set({ status: "error", error: errorText(e) });
    }
  },
  dismiss: () => set({ dismissed: true }),
}));

export const FIRST_CHECK_MS = 8000;
export const CHECK_EVERY_MS = 43_200_000;

// The automatic check: 8 s after the start, then every 12 hours, while allowed then and
// while this build can look for updates at all.
export function startAutoUpdate(): () => void {
  const run = () => {
    if (usePrefs.getState().autoUpdate && useHostFeatures.getState().features?.updates !== false) void useUpdates.getState().check(true);
  };
  let every: ReturnType<typeof setInterval> | null = null;
  const first = setTimeout(() => {
    run();
    every = setInterval(run, CHECK_EVERY_MS);
  }, FIRST_CHECK_MS);
  return () => {
    clearTimeout(first);
    if (every) clearInterval(every);
  };
}
