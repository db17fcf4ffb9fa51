// What changed since the version the user last saw, from the notes carried in the page.

import { create } from "zustand";
import { appVersion } from "../../host/desktop";
import { useLibrary } from "../../stores/library";
import { usePrefs } from "../../stores/prefs";
import notes from "./changelog.md?raw";
import { compareVersions, parseChangelog, releasesBetween, type Release } from "./versions";

export const RELEASES: Release[] = parseChangelog(notes);

interface WhatsNewState {
  current: string | null;
  unread: string[];
  since: string | null;
  notice: boolean;
  open: boolean;
  show: () => void;
  close: () => void;
  later: () => void;
}

const markSeen = () => {
  const v = useWhatsNew.getState().current;
  if (v) usePrefs.getState().set({ lastSeenVersion: v });
};

export const useWhatsNew = create<WhatsNewState>((set) => ({
  current: null,
  unread: [],
  since: null,
  notice: false,
  open: false,
  show: () => {
    markSeen();
    set({ open: true, notice: false });
  },
  close: () => set({ open: false }),
  later: () => {
    markSeen();
    set({ notice: false });
  },
}));

function libraryLoaded(): Promise<void> {
  if (useLibrary.getState().loaded) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useLibrary.subscribe((s) => {
      if (!s.loaded) return;
      stop();
      resolve();
    });
  });
}

export async function checkWhatsNew(releases: Release[] = RELEASES, version: () => Promise<string> = appVersion): Promise<void> {
  let current: string;
  try {
    current = await version();
  } catch {
    return;
  }
  useWhatsNew.setState({ current });
  const seen = usePrefs.getState().lastSeenVersion;
  if (seen === null) {
    await libraryLoaded();
    if (useLibrary.getState().sources.length === 0) {
      usePrefs.getState().set({ lastSeenVersion: current });
      return;
    }
  } else if (compareVersions(seen, current) >= 0) return;
  const unread = releasesBetween(releases, seen, current).map((r) => r.version);
  if (unread.length && compareVersions(unread[0], current) === 0) useWhatsNew.setState({ unread, since: seen, notice: true });
}
