import { afterEach, describe, expect, it, vi } from "vitest";
import { programResult } from "./test/contract";

// The program's "midi_inputs" answer with a clock setting that does not follow.
const notFollowing = () => ({ ...programResult<object>("midi_inputs"), current: { follow: false, port: null } });

async function load(handlers: Record<string, (a: Record<string, unknown>) => unknown>, stored: Record<string, unknown> = {}) {
  vi.resetModules();
  const fake = await import("./test/fakeHost");
  fake.installStorage(stored);
  const host = fake.installFakeHost(handlers);
  const start = await import("./start");
  const { useToasts } = await import("./stores/toasts");
  const { useView } = await import("./stores/view");
  const { useProject } = await import("./stores/project");
  const { useLibrary } = await import("./stores/library");
  return { host, start, useToasts, useView, useProject, useLibrary, fake };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("start of the page", () => {
  afterEach(() => vi.useRealTimers());

  it("asks for everything in order, with the stored preferences", async () => {
    vi.useFakeTimers();
    const m = await load(
      {},
      { "vesk-prefs": { state: { volume: 0.3, midiVoice: "pad", songsOnly: true }, version: 0 }, "vesk-project": { state: { click: true }, version: 0 } },
    );
    const stop = m.start.startCalls();
    await flush();
    vi.advanceTimersByTime(180);
    expect(m.host.names()).toEqual([
      "list_sources",
      "list_collections",
      "library_stats",
      "index_progress",
      "drag_icon",
      "set_volume",
      "set_midi_voice",
      "midi_outputs",
      "midi_inputs",
      "query_samples",
      "set_click",
      "list_takes",
      "record_settings",
      "get_facets",
    ]);
    const args = Object.fromEntries(m.host.calls.map((c) => [c.cmd, c.args]));
    expect(args.library_stats).toEqual({ songsOnly: true });
    expect(args.set_volume).toEqual({ volume: 0.3 });
    expect(args.set_midi_voice).toEqual({ preset: "pad" });
    expect(args.set_click).toEqual({ on: true });
    // Every command is missing here: the library's failure shows once, the rest stay quiet.
    await flush();
    expect(m.useToasts.getState().toasts.map((t) => t.message)).toEqual(["Command list_sources not found", "Command query_samples not found"]);
    stop();
  });

  it("subscribes to eleven events and follows the DAW tempo only while following", async () => {
    const m = await load({ midi_inputs: () => notFollowing() });
    const stop = m.start.subscribe();
    m.host.emit("daw-tempo", { bpm: 400 });
    expect(m.useProject.getState().bpm).toBe(300);
    const { useMidiClock } = await import("./stores/midi");
    await useMidiClock.getState().load();
    m.host.emit("daw-tempo", { bpm: 90 });
    expect(m.useProject.getState().bpm).toBe(300);
    m.host.emit("index-progress", { total: 5, done: 2, scanning: true, refreshing: false });
    expect(m.useLibrary.getState().progress.done).toBe(2);
    m.host.emit("take-notice", { message: "Couldn't add the take: disk", tone: "error", settings: null });
    expect(m.useToasts.getState().toasts.at(-1)?.message).toBe("Couldn't add the take: disk");
    stop();
  });
});

describe("the indexing line", () => {
  afterEach(() => vi.useRealTimers());

  it("keeps an event over an older answer, and asks again while the indexer has work in hand", async () => {
    vi.useFakeTimers();
    let answer: (p: object) => void = () => {};
    const answers: object[] = [];
    const m = await load({ index_progress: () => answers.shift() ?? new Promise((r) => (answer = r)) });
    const stopSubs = m.start.subscribe();
    const stop = m.start.startCalls();
    const asked = () => m.host.names().filter((n) => n === "index_progress").length;
    const progress = (done: number, total: number) => ({ scanning: false, found: total, done, total, watching: 1, refreshing: false });
    // The start's answer comes after a newer event: the event stands.
    m.host.emit("index-progress", progress(704, 754));
    answer(progress(640, 754));
    await flush();
    expect(m.useLibrary.getState().progress.done).toBe(704);
    // The stream misses the last events: the next ask shows where the indexer is.
    answers.push(progress(754, 754));
    await vi.advanceTimersByTimeAsync(m.start.PROGRESS_ASK_MS);
    expect(asked()).toBe(2);
    expect(m.useLibrary.getState().progress.done).toBe(754);
    // With nothing in hand the page waits for events again.
    await vi.advanceTimersByTimeAsync(m.start.PROGRESS_ASK_MS * 3);
    expect(asked()).toBe(2);
    m.host.emit("index-progress", progress(0, 10));
    answers.push(progress(0, 0));
    await vi.advanceTimersByTimeAsync(m.start.PROGRESS_ASK_MS);
    expect(asked()).toBe(3);
    expect(m.useLibrary.getState().progress.total).toBe(0);
    stop();
    stopSubs();
  });
});

describe("layout switch", () => {
  it("switches at once and toasts a failing window command", async () => {
    const m = await load({ set_window_mode: () => Promise.reject("The window can't change size now") });
    m.useView.getState().setMini(true);
    expect(m.useView.getState().mini).toBe(true);
    expect(m.host.calls).toEqual([{ cmd: "set_window_mode", args: { mini: true, onTop: true } }]);
    await flush();
    expect(m.useToasts.getState().toasts.map((t) => t.message)).toEqual(["The window can't change size now"]);
    m.useView.getState().setOnTop(false);
    expect(m.host.calls.at(-1)).toEqual({ cmd: "set_window_mode", args: { mini: true, onTop: false } });
    m.useView.getState().setMini(false);
    m.useView.getState().setOnTop(true);
    expect(m.host.calls.at(-1)).toEqual({ cmd: "set_window_mode", args: { mini: false, onTop: false } });
  });
});

describe("adding folders", () => {
  it("adds folders without subfolders at once and says when none was new", async () => {
    const m = await load({
      folder_candidates: () => [{ path: "/m/a", name: "a", subfolders: [] }],
      add_sources: () => ({ added: [] }),
      list_sources: () => [],
      list_collections: () => [],
      library_stats: () => ({ total: 0, favorites: 0, recentlyAdded: 0 }),
    });
    const { addFoldersFlow, useAddFolders } = await import("./stores/addFolders");
    await addFoldersFlow(["/m/a"]);
    expect(useAddFolders.getState().candidates).toBeNull();
    expect(m.host.calls.find((c) => c.cmd === "add_sources")?.args).toEqual({ paths: ["/m/a"], exclude: {} });
    expect(m.useToasts.getState().toasts.map((t) => [t.message, t.tone])).toEqual([["Those folders are already in your library", "info"]]);
  });

  it("opens the dialog for folders with subfolders; a failed look counts as none", async () => {
    const withSubs = [{ path: "/m/b", name: "b", subfolders: [{ name: "Kicks", hasChildren: false }] }];
    const m = await load({ folder_candidates: () => withSubs });
    const { addFoldersFlow, useAddFolders } = await import("./stores/addFolders");
    await addFoldersFlow(["/m/b"]);
    expect(useAddFolders.getState().candidates).toEqual(withSubs);
    m.host.handlers.delete("folder_candidates");
    useAddFolders.getState().close();
    await addFoldersFlow(["/nowhere"]);
    expect(useAddFolders.getState().candidates).toBeNull();
    expect(m.useToasts.getState().toasts.map((t) => t.message)).toEqual(["Command add_sources not found"]);
  });
});
