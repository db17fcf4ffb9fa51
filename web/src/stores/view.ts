// The layout: the list or the map, the full window or the mini player.

import { create } from "zustand";
import { api } from "../api/commands";
import { useHostFeatures } from "../host/features";
import { usePrefs } from "./prefs";
import { toastError } from "./toasts";

interface ViewState {
  view: "list" | "map";
  mini: boolean;
  setView: (view: "list" | "map") => void;
  toggleView: () => void;
  setMini: (mini: boolean) => void;
  setOnTop: (onTop: boolean) => void;
}

export const useView = create<ViewState>((set, get) => ({
  view: "list",
  mini: false,
  setView: (view) => set({ view }),
  toggleView: () => set({ view: get().view === "list" ? "map" : "list" }),
  // The layout switches at once; the window follows when the command answers.
  setMini: (mini) => {
    // A browser tab has no window of the program's to resize: the layout stays full.
    if (useHostFeatures.getState().features?.windowControls === false) {
      set({ mini: false });
      return;
    }
    set({ mini });
    api.setWindowMode(mini, usePrefs.getState().miniOnTop).catch(toastError);
  },
  setOnTop: (onTop) => {
    usePrefs.getState().set({ miniOnTop: onTop });
    if (get().mini) api.setWindowMode(true, onTop).catch(toastError);
  },
}));
