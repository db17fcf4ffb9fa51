// The command table: one method per backend command, each sending exactly its argument
// object. Views call these and never name a command themselves.

import { invoke } from "../host";
import { inOrder } from "./inOrder";
import { songsMode } from "../stores/prefs";
import type {
  ClockStatus,
  Collection,
  FolderCandidate,
  IndexProgress,
  LibraryStats,
  MidiClock,
  MidiOutput,
  Page,
  ProcessParams,
  QueryRequest,
  Filters,
  Sample,
  Source,
  SubDir,
} from "./types";

type Id = number;
type Aspect = string;
const call = <T>(cmd: string, args?: Record<string, unknown>) => invoke<T>(cmd, args ?? {});
// Transport, pattern and note calls reach the engine in the order they were made.
const steer = inOrder((cmd, args) => invoke(cmd, args));
const orNull = <T>(v: T | undefined | null): T | null => (v === undefined ? null : v);

export interface SimilarOptions {
  aspect: Aspect;
  sourceId?: Id | null;
  limit?: number;
}

function similarArgs(o: SimilarOptions) {
  return { aspect: o.aspect, sourceId: orNull(o.sourceId), limit: o.limit ?? 40, songsOnly: songsMode() };
}

export const api = {
  // Library, folders and progress
  listSources: () => call<Source[]>("list_sources"),
  addSources: (paths: string[], exclude: Record<string, string[]> = {}) =>
    call<{ added: number[] } & Record<string, unknown>>("add_sources", { paths, exclude }),
  folderCandidates: (paths: string[]) => call<FolderCandidate[]>("folder_candidates", { paths }),
  listSubfolders: (path: string) => call<{ name: string; hasChildren: boolean }[]>("list_subfolders", { path }),
  setDirExcluded: (sourceId: Id, dir: string, excluded: boolean) =>
    call<unknown>("set_dir_excluded", { sourceId, dir, excluded }),
  removeSource: (id: Id) => call<unknown>("remove_source", { id }),
  rescanSource: (id: Id) => call<unknown>("rescan_source", { id }),
  listDirs: (sourceId: Id, dir: string) => call<SubDir[]>("list_dirs", { sourceId, dir }),
  stats: () => call<LibraryStats>("library_stats", { songsOnly: songsMode() }),
  progress: () => call<IndexProgress>("index_progress"),
  excludedNames: () => call<string[]>("excluded_names"),
  setExcludedNames: (names: string[]) => call<unknown>("set_excluded_names", { names }),
  suggestedFolders: () => call<{ path: string; label: string }[]>("suggested_folders"),

  // Browsing and editing samples
  query: (request: QueryRequest) => call<Page>("query_samples", { request }),
  facets: (filters: Filters) => call<unknown>("get_facets", { filters }),
  queryIds: (filters: Filters, order: { sort: string; desc: boolean; seed: number }) =>
    call<Id[]>("query_ids", { filters, sort: order.sort, desc: order.desc, seed: order.seed }),
  sample: (id: Id) => call<Sample>("get_sample", { id }),
  samples: (ids: Id[]) => call<Sample[]>("get_samples", { ids }),
  setFavorite: (ids: Id[], favorite: boolean) => call<unknown>("set_favorite", { ids, favorite }),
  setUserTags: (id: Id, tags: string[]) => call<unknown>("set_user_tags", { id, tags }),
  setSampleValues: (ids: Id[], values: { tempo?: unknown; key?: unknown }) =>
    call<unknown>("set_sample_values", { ids, tempo: orNull(values.tempo), key: orNull(values.key) }),
  fileDates: (ids: Id[]) => call<unknown>("file_dates", { ids }),
  renameSamples: (renames: { id: Id; name: string }[]) => call<unknown>("rename_samples", { renames }),

  // Collections
  collections: () => call<Collection[]>("list_collections"),
  createCollection: (name: string, color: string) => call<Collection>("create_collection", { name, color }),
  updateCollection: (id: Id, change: { name?: string | null; color?: string | null }) =>
    call<unknown>("update_collection", { id, name: orNull(change.name), color: orNull(change.color) }),
  deleteCollection: (id: Id) => call<unknown>("delete_collection", { id }),
  addToCollection: (collectionId: Id, ids: Id[]) => call<unknown>("add_to_collection", { collectionId, ids }),
  removeFromCollection: (collectionId: Id, ids: Id[]) =>
    call<unknown>("remove_from_collection", { collectionId, ids }),
  sampleCollections: (id: Id) => call<Id[]>("sample_collections", { id }),
  idsForPaths: (paths: string[]) => call<Id[]>("ids_for_paths", { paths }),

  // Playback and output
  play: (id: Id, start: number | null | undefined, looping: boolean, params: ProcessParams) =>
    steer<unknown>("play", { id, start: orNull(start), looping, params }),
  pause: () => steer<unknown>("pause"),
  resume: () => steer<unknown>("resume"),
  stop: () => steer<unknown>("stop"),
  seek: (position: number) => steer<unknown>("seek", { position }),
  setLoop: (looping: boolean) => steer<unknown>("set_loop", { looping }),
  setParams: (params: ProcessParams) => steer<unknown>("set_params", { params }),
  setClick: (on: boolean) => call<unknown>("set_click", { on }),
  setVolume: (volume: number) => call<unknown>("set_volume", { volume }),
  outputDevices: () => call<unknown>("list_output_devices"),
  setOutputDevice: (name: string | null) => call<unknown>("set_output_device", { name }),

  // Renders, saved sounds and drag-out
  renderSample: (id: Id, params: ProcessParams, label: string, keep: boolean) =>
    call<string>("render_sample", { id, params, label, keep }),
  rendersUsage: () => call<unknown>("renders_usage"),
  clearRenders: (olderThanDays: 30 | 7 | null) => call<unknown>("clear_renders", { olderThanDays }),
  savedSounds: () => call<unknown>("saved_sounds_dir"),
  // Without a path the program opens its folder dialog; a tab passes the folder its own
  // folder browser chose.
  pickSavedSoundsDir: (path?: string) =>
    call<unknown>("pick_saved_sounds_dir", path === undefined ? {} : { path }),
  resetSavedSoundsDir: () => call<unknown>("reset_saved_sounds_dir"),
  dragIcon: () => call<string>("drag_icon"),
  exportSample: (id: Id, params: ProcessParams, fileName: string) =>
    call<unknown>("export_sample", { id, params, fileName }),
  saveVariation: (id: Id, params: ProcessParams, label: string) =>
    call<unknown>("save_variation", { id, params, label }),
  waveformDetail: (id: Id, start: number, end: number, buckets: number) =>
    call<unknown>("waveform_detail", { id, start, end, buckets }),

  // Similar sounds and the sound map
  findSimilar: (id: Id, o: SimilarOptions) => call<unknown>("find_similar", { id, ...similarArgs(o) }),
  similarToFile: (path: string, o: SimilarOptions) => call<unknown>("similar_to_file", { path, ...similarArgs(o) }),
  startRecording: () => call<unknown>("start_recording"),
  stopRecording: (o: SimilarOptions) => call<unknown>("stop_recording", similarArgs(o)),
  cancelRecording: () => call<unknown>("cancel_recording"),
  similarToRecording: (o: SimilarOptions) => call<unknown>("similar_to_recording", similarArgs(o)),
  soundMap: (kind: "loop" | "oneshot" | null, aspect: Aspect) =>
    call<unknown>("sound_map", { kind, aspect, songsOnly: songsMode() }),
  mapMatches: (key: string, filters: Filters) => call<unknown>("map_matches", { key, filters }),
  pitchProfile: (id: Id) => call<unknown>("pitch_profile", { id }),

  // Takes and recording
  recordSources: () => call<unknown>("record_sources"),
  armTake: (source: unknown, options: unknown) => call<unknown>("arm_take", { source, options }),
  setTakeOptions: (options: unknown) => call<unknown>("set_take_options", { options }),
  recordTakeNow: () => call<unknown>("record_take_now"),
  stopTake: () => call<unknown>("stop_take"),
  listTakes: () => call<unknown>("list_takes"),
  saveTake: (id: Id) => call<unknown>("save_take", { id }),
  trashTakes: (ids: Id[]) => call<unknown>("trash_takes", { ids }),
  clearUnsavedTakes: () => call<unknown>("clear_unsaved_takes"),
  recordSettings: () => call<unknown>("record_settings"),
  setRecordSettings: (s: { format?: "24" | "float" | null; retention?: "keep" | "week" | "quit" | null }) =>
    call<unknown>("set_record_settings", { format: orNull(s.format), retention: orNull(s.retention) }),
  setRecordShortcut: (shortcut: string | null) => call<unknown>("set_record_shortcut", { shortcut }),
  openPrivacySettings: (what: string) => call<unknown>("open_privacy_settings", { what }),
  quitApp: (trashTakes: boolean) => call<unknown>("quit_app", { trashTakes }),

  // MIDI
  midiClip: (id: Id) => call<unknown>("midi_clip", { id }),
  midiKit: () => call<unknown>("midi_kit"),
  setMidiKit: (role: string, sampleId: Id | null) => call<unknown>("set_midi_kit", { role, sampleId }),
  setMidiVoice: (preset: string) => call<unknown>("set_midi_voice", { preset }),
  saveMidi: (m: { notes: { note: number; start: number; length: number; velocity: number }[]; beats: number; bpm: number; name: string; label: string }) =>
    call<string>("save_midi", { notes: m.notes, beats: m.beats, bpm: m.bpm, name: m.name, label: m.label }),
  midiOutputs: () => call<{ current: MidiOutput; ports: string[]; ownPort: boolean }>("midi_outputs"),
  setMidiOutput: (output: MidiOutput) => call<unknown>("set_midi_output", { output }),
  testMidiOutput: () => call<unknown>("test_midi_output"),
  midiInputs: () =>
    call<{ current: MidiClock; ports: string[]; ownPort: boolean; status?: ClockStatus }>("midi_inputs"),
  setMidiClock: (clock: MidiClock) => call<unknown>("set_midi_clock", { clock }),
  playNotes: (notes: unknown, preset: string) => steer<unknown>("play_notes", { notes, preset }),
  stopNotes: () => steer<unknown>("stop_notes"),
  playSequence: (sequence: unknown) => steer<unknown>("play_sequence", { sequence }),
  stopSequence: () => steer<unknown>("stop_sequence"),

  // Window and appearance
  setWindowMode: (mini: boolean, onTop: boolean) => call<unknown>("set_window_mode", { mini, onTop }),
  setUiScale: (scale: number) => call<unknown>("set_ui_scale", { scale }),
  installedFonts: () => call<string[]>("list_installed_fonts"),
};

export type Api = typeof api;
