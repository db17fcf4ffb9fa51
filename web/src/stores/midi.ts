// The page's mirror of the MIDI out and DAW clock settings, and the setters every MIDI
// control goes through.

import { create } from "zustand";
import { api } from "../api/commands";
import type { ClockStatus, MidiClock, MidiOutput } from "../api/types";
import { trimmedNumber, type DrumRole } from "../music/keys";
import { usePlayer, positionOf } from "./player";
import { usePrefs } from "./prefs";
import { toastError } from "./toasts";

export const OWN_PORT_NAME = "Brimloft Rururazer";

interface MidiOutState {
  output: MidiOutput | null;
  ports: string[];
  ownPort: boolean;
  changes: number;
  load: () => Promise<void>;
  setOutput: (output: MidiOutput) => void;
}

interface MidiClockState {
  clock: MidiClock | null;
  ports: string[];
  ownPort: boolean;
  status: ClockStatus;
  clockChanges: number;
  statusChanges: number;
  load: () => Promise<void>;
  setClock: (clock: MidiClock) => void;
  onStatus: (status: ClockStatus) => void;
}

export const useMidiOut = create<MidiOutState>((set, get) => ({
  output: null,
  ports: [],
  ownPort: false,
  changes: 0,
  load: async () => {
    const before = get().changes;
    try {
      const a = await api.midiOutputs();
      set({ ports: a.ports ?? [], ownPort: !!a.ownPort });
      if (get().changes === before) set({ output: a.current });
    } catch {
      /* the controls stay as they were */
    }
  },
  setOutput: (output) => set((s) => ({ output, changes: s.changes + 1 })),
}));

export const useMidiClock = create<MidiClockState>((set, get) => ({
  clock: null,
  ports: [],
  ownPort: false,
  status: { state: "off", bpm: null },
  clockChanges: 0,
  statusChanges: 0,
  load: async () => {
    const { clockChanges, statusChanges } = get();
    try {
      const a = await api.midiInputs();
      set({ ports: a.ports ?? [], ownPort: !!a.ownPort });
      if (get().clockChanges === clockChanges) set({ clock: a.current });
      if (a.status && get().statusChanges === statusChanges) set({ status: a.status });
    } catch {
      /* ignored */
    }
  },
  setClock: (clock) => set((s) => ({ clock, clockChanges: s.clockChanges + 1 })),
  onStatus: (status) => set((s) => ({ status, statusChanges: s.statusChanges + 1 })),
}));

function replayMidiIfPlaying(): void {
  const p = usePlayer.getState();
  if (p.row && p.row.kind === "midi" && p.status === "playing") void p.play(p.row, positionOf(p));
}

export async function setMidiOut(change: Partial<MidiOutput>): Promise<boolean> {
  const store = useMidiOut.getState();
  const previous = store.output ?? { enabled: false, port: null, channel: 1 };
  const next = { ...previous, ...change };
  store.setOutput(next);
  try {
    await api.setMidiOutput(next);
  } catch (e) {
    useMidiOut.getState().setOutput(previous);
    toastError(e);
    return false;
  }
  if (next.enabled !== previous.enabled) replayMidiIfPlaying();
  return true;
}

export async function setMidiClockFollow(change: Partial<MidiClock>): Promise<boolean> {
  const store = useMidiClock.getState();
  const previous = store.clock ?? { follow: false, port: null };
  const next = { ...previous, ...change };
  store.setClock(next);
  try {
    await api.setMidiClock(next);
  } catch (e) {
    useMidiClock.getState().setClock(previous);
    toastError(e);
    return false;
  }
  return true;
}

export function setMidiVoiceChoice(preset: "keys" | "pad" | "pluck"): void {
  usePrefs.getState().set({ midiVoice: preset });
  api.setMidiVoice(preset).catch(() => {});
}

export function mustPickPort(): boolean {
  const s = useMidiOut.getState();
  return !s.ownPort && !s.output?.port;
}

export function channelLabel(channel: number | null): string {
  return channel === null ? "The file's own channels" : `Channel ${channel}`;
}

// A "daw-tempo" is taken unless following the clock is off (before the first load it is taken).
export function followsDawTempo(): boolean {
  const c = useMidiClock.getState().clock;
  return c === null || c.follow;
}

export function clockStatusText(s: ClockStatus): string {
  const tempo = s.bpm !== null && s.bpm !== undefined ? `${trimmedNumber(s.bpm)} BPM` : null;
  switch (s.state) {
    case "off":
      return "Brimloft Rururazer can't listen for clock on this port. Is it connected?";
    case "waiting":
      return "Waiting for your DAW's clock. Your DAW sends it only while it plays, and only once it's set up to.";
    case "running":
      return tempo ? `Following your DAW at ${tempo}.` : "Hearing your DAW's clock. Its tempo comes through in a couple of beats.";
    case "stopped":
      return tempo
        ? `Your DAW stopped at ${tempo}. Brimloft Rururazer follows it again when it plays.`
        : "Your DAW stopped before its tempo was clear. Let it play for a couple of beats.";
  }
}

// Sets the drum kit's sample for a role (null lets the program choose); a previewing MIDI
// file starts again where it was so that the new kit is heard. The kit list, or null.
export async function setKitSample(role: DrumRole, sampleId: number | null): Promise<unknown> {
  let kit: unknown;
  try {
    kit = await api.setMidiKit(role, sampleId);
  } catch (e) {
    toastError(e);
    return null;
  }
  const p = usePlayer.getState();
  if (p.row && p.row.kind === "midi" && p.status === "playing") void p.play(p.row, positionOf(p));
  return kit;
}
