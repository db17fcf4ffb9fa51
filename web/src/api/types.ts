// The records the page receives from and sends to the backend (camelCase keys, as sent).

export interface Rhythm {
  firstBeat: number;
  beatSeconds: number;
  downbeat: number;
  barBeats: number;
  subdivision: number | null;
}

export interface Sample {
  id: number;
  sourceId: number;
  path: string;
  name: string;
  ext: string;
  dir: string;
  pack: string | null;
  duration: number | null;
  sampleRate: number | null;
  channels: number | null;
  bitDepth: number | null;
  bpm: number | null;
  bpmSource: string | null;
  key: string | null;
  keySource: string | null;
  keyPc: number | null;
  keyMode: number | null;
  camelot: string | null;
  kind: "oneshot" | "loop" | "midi" | string;
  category: string | null;
  tags: string[];
  userTags: string[];
  peakDb: number | null;
  loudness: number | null;
  peaks: string | null;
  status: string | null;
  favorite: boolean;
  online: boolean;
  playCount: number | null;
  created: number | null;
  added: number | null;
  beats: number | null;
  barBeats: number | null;
  roll: string | null;
  rhythm: Rhythm | null;
}

export interface Source {
  id: number;
  path: string;
  name: string;
  online: boolean;
  count: number;
  excluded: string[];
}

export interface Collection {
  id: number;
  name: string;
  color: string;
  count: number;
}

export interface LibraryStats {
  total: number;
  favorites: number;
  recentlyAdded: number;
  midi?: number;
}

export interface IndexProgress {
  total: number;
  done: number;
  scanning: boolean;
  refreshing: boolean;
  found?: number;
  watching?: number;
  [key: string]: unknown;
}

export interface Page {
  total: number;
  offset: number;
  rows: Sample[];
}

export interface QueryRequest {
  filters: Filters;
  sort: string;
  desc: boolean;
  offset: number;
  limit: number;
  seed: number;
}

export type Filters = Record<string, unknown>;

export interface ProcessParams {
  rate: number;
  semitones: number;
  mode: "stretch" | "repitch";
  formants: boolean;
  reverse: boolean;
  regionStart: number | null;
  regionEnd: number | null;
  fadeIn: number;
  fadeOut: number;
  gainDb: number;
  normalize: boolean;
  crossfade: number;
  beat: number | null;
  rhythm?: Rhythm | null;
}

export interface PlaybackStatus {
  state: "playing" | "paused" | "stopped" | "ended" | "error";
  id: number | null;
  timeline: number;
  length: number;
  rate: number;
  reverse: boolean;
  regionStart: number;
  regionEnd: number;
  looping: boolean;
  message?: string | null;
}

export interface MidiOutput {
  enabled: boolean;
  port: string | null;
  channel: number | null;
}

export interface MidiClock {
  follow: boolean;
  port: string | null;
}

export interface ClockStatus {
  state: "off" | "waiting" | "running" | "stopped";
  bpm: number | null;
}

export interface FolderCandidate {
  path: string;
  name: string;
  subfolders: { name: string; hasChildren: boolean }[];
}

export interface SubDir {
  dir: string;
  name: string;
  count: number;
  hasChildren: boolean;
}

// The record panel: what can be recorded, the capture's status and the take settings.

export type SourceSpec =
  | { kind: "input"; device: string; channels: number[] }
  | { kind: "app"; pid: number; name: string }
  | { kind: "system" };

export interface InputDevice {
  name: string;
  channels: number;
  sampleRate: number;
  isDefault: boolean;
}

export interface AudioApp {
  pid: number;
  name: string;
  icon: string | null;
  playing: boolean;
}

export interface CaptureSources {
  inputs: InputDevice[];
  apps: AudioApp[];
  appsSupported: boolean;
  systemSupported: boolean;
  systemIncludesVesk: boolean;
  unsupported: string | null;
}

export type CaptureState = "idle" | "armed" | "recording";

export interface TakeStatus {
  state: CaptureState;
  source: string;
  seconds: number;
  level: number;
  bars: number[];
  threshold: number;
  floor: number;
  silentFor: number;
  clipped: boolean;
  takes: number;
  nothingYet: boolean;
}

// What arming a source answers when it cannot record, and where to fix it.
export interface Problem {
  message: string;
  settings: string | null;
}

export type Retention = "keep" | "week" | "quit";
export type TakeFormat = "24" | "float";

export interface RecordSettings {
  format: TakeFormat;
  retention: Retention;
  shortcut: string | null;
  recordings: string;
}

export interface TakeOptions {
  startOnSound: boolean;
  stopAfter: number | null;
  keepGoing: boolean;
  thresholdDb: number | null;
  utcOffset: number;
}

export interface TakesListing {
  sourceId: number;
  rows: Sample[];
  bytes: number;
}
