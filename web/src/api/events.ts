// The event table: one subscription per backend event. Each returns a promise of the
// function that ends it. Below it, the names of the page's own window events.

import { listen, type Unlisten } from "../host";
import type { ClockStatus, IndexProgress, PlaybackStatus, TakeStatus } from "./types";

const on =
  <T>(name: string) =>
  (handler: (payload: T) => void): Promise<Unlisten> =>
    listen<T>(name, handler);
const onBare =
  (name: string) =>
  (handler: () => void): Promise<Unlisten> =>
    listen(name, () => handler());

export const events = {
  onProgress: on<IndexProgress>("index-progress"),
  onLibraryChanged: onBare("library-changed"),
  onPlayback: on<PlaybackStatus>("playback"),
  onRecordLevel: on<{ level: number; seconds: number; done: boolean }>("record-level"),
  onTransport: on<{ playing: boolean; beat: number; bpm: number }>("lab-transport"),
  onTakeStatus: on<TakeStatus>("take-status"),
  onTakeLanded: on<{ id: number; recovered: boolean }>("take-landed"),
  onTakeNotice: on<{ message: string; tone: "error" | "info"; settings: string | null }>("take-notice"),
  onRecordShortcut: onBare("record-shortcut"),
  onQuitRequested: on<number>("quit-requested"),
  onDawTempo: on<{ bpm: number }>("daw-tempo"),
  onDawClock: on<ClockStatus>("daw-clock"),
};

// The page's own window events, by which one part asks another to open something.
export const OPEN_FILTERS_EVENT = "vesk:open-filters";
export const OPEN_PROJECT_KEY_EVENT = "vesk:open-project-key";
