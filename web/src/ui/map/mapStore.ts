// The map view's state: the decoded map and which of its points match the search.

import { create } from "zustand";
import { api } from "../../api/commands";
import { errorText } from "../../api/errors";
import type { Sample } from "../../api/types";
import { queryFilters, useBrowser } from "../../stores/browser";
import { mapArrangeOf, usePrefs } from "../../stores/prefs";
import { decodeMatches, decodeSoundMap, type SoundMap, type SoundMapReply } from "./mapData";

interface MapState {
  data: SoundMap | null;
  loading: boolean;
  error: string | null;
  matches: Uint8Array | null;
  matched: number;
  hovered: { row: Sample; color: string } | null;
  load: () => Promise<void>;
  refreshMatches: () => Promise<void>;
  setHovered: (h: { row: Sample; color: string } | null) => void;
}

let loadNo = 0;
let matchNo = 0;
let lastAutoReload = -Infinity;

export const useMap = create<MapState>((set, get) => ({
  data: null,
  loading: false,
  error: null,
  matches: null,
  matched: 0,
  hovered: null,
  load: async () => {
    const n = ++loadNo;
    const kind: string = useBrowser.getState().kind;
    set({ loading: true, error: null });
    try {
      const reply = (await api.soundMap(kind === "loop" || kind === "oneshot" ? kind : null, mapArrangeOf(usePrefs.getState()))) as SoundMapReply;
      if (n !== loadNo) return;
      set({ data: decodeSoundMap(reply), loading: false });
      await get().refreshMatches();
    } catch (e) {
      if (n === loadNo) set({ loading: false, error: errorText(e) });
    }
  },
  refreshMatches: async () => {
    const map = get().data;
    if (!map) return;
    const n = ++matchNo;
    try {
      const reply = (await api.mapMatches(map.key, queryFilters(useBrowser.getState()))) as { bits: string | null; matched: number };
      if (n !== matchNo || get().data !== map) return;
      const matches = decodeMatches(reply.bits, map.count);
      set({ matches, matched: matches ? reply.matched : map.count });
    } catch {
      const now = Date.now();
      if (n === matchNo && !get().loading && now - lastAutoReload > 2000) {
        lastAutoReload = now;
        void get().load();
      }
    }
  },
  setHovered: (hovered) => set({ hovered }),
}));
