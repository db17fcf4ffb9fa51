// What the page asks for and listens to when it starts.

import { api } from "./api/commands";
import { events } from "./api/events";
import type { Unlisten } from "./host";
import { startParamSync } from "./stores/paramSync";
import { useBrowser } from "./stores/browser";
import { useDrag } from "./stores/drag";
import { indexing, useLibrary } from "./stores/library";
import { useMidiClock, useMidiOut } from "./stores/midi";
import { playNextAfter } from "./stores/playNext";
import { usePlayer } from "./stores/player";
import { usePrefs } from "./stores/prefs";
import { recordAction, useRecord } from "./stores/record";
import { useRecordSettings } from "./stores/recordSettings";
import { useTakes } from "./stores/takes";
import { useSimilar } from "./ui/map/similarStore";
import { askQuit } from "./ui/record/quitConfirm";
import { applyDawTempo } from "./ui/project/tempo";

export function startCalls(): () => void {
  void useLibrary.getState().refresh();
  void useLibrary.getState().askProgress();
  api.dragIcon().then((icon) => useDrag.getState().setIcon(icon)).catch(() => useDrag.getState().setIcon(null));
  api.setVolume(usePrefs.getState().volume).catch(() => {});
  api.setMidiVoice(usePrefs.getState().midiVoice).catch(() => {});
  void useMidiOut.getState().load();
  void useMidiClock.getState().load();
  useBrowser.getState().setView({ type: "all" });
  const stopSync = startParamSync();
  const progressTimer = setInterval(() => {
    const library = useLibrary.getState();
    if (indexing(library.progress)) void library.askProgress();
  }, PROGRESS_ASK_MS);
  // The takes and record settings are read for the record panel; the panel says so when
  // they can't be read.
  void useTakes.getState().loadTakes(true);
  void useRecordSettings.getState().loadSettings(true);
  return () => {
    clearInterval(progressTimer);
    stopSync();
  };
}

// How often the page asks for the indexer's progress while it has work in hand.
export const PROGRESS_ASK_MS = 1000;

export function subscribe(): () => void {
  const subs: Promise<Unlisten>[] = [
    events.onProgress((p) => useLibrary.getState().setProgress(p)),
    events.onLibraryChanged(() => {
      void useLibrary.getState().refresh();
      useBrowser.getState().refresh();
      void useTakes.getState().refreshRows();
    }),
    events.onPlayback((p) => {
      usePlayer.getState().handleEvent(p);
      if (p.state === "ended") void playNextAfter(p.id);
    }),
    events.onRecordLevel((p) => useSimilar.getState().onLevel(p)),
    events.onTakeStatus((s) => s && useRecord.getState().onStatus(s)),
    events.onTakeLanded((l) => l && void useTakes.getState().onLanded(l)),
    events.onTakeNotice((n) => useRecord.getState().onNotice(n)),
    events.onRecordShortcut(() => recordAction(true)),
    events.onQuitRequested((n) => askQuit(Number(n) || 0)),
    events.onDawTempo(applyDawTempo),
    events.onDawClock((s) => s && useMidiClock.getState().onStatus(s)),
  ];
  return () => subs.forEach((p) => void p.then((stop) => stop()));
}
