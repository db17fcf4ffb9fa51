import { describe, expect, it } from "vitest";
import { installFakeHost } from "../test/fakeHost";
import { usePrefs } from "../stores/prefs";
import { api } from "./commands";

const params = { rate: 1 } as never;

describe("command table", () => {
  it("has one method per backend command, 92 in all", async () => {
    const host = installFakeHost();
    const methods = Object.values(api) as ((...a: unknown[]) => Promise<unknown>)[];
    await Promise.allSettled(methods.map((m) => m([], {}, {}, {})));
    expect(new Set(host.names()).size).toBe(92);
    expect(methods).toHaveLength(92);
  });

  it.each([
    ["stats", () => api.stats(), "library_stats", { songsOnly: false }],
    ["addSources", () => api.addSources(["/a"]), "add_sources", { paths: ["/a"], exclude: {} }],
    ["queryIds", () => api.queryIds({ text: "x" }, { sort: "name", desc: true, seed: 3 }), "query_ids", { filters: { text: "x" }, sort: "name", desc: true, seed: 3 }],
    ["setSampleValues", () => api.setSampleValues([1], { tempo: { bpm: 90 } }), "set_sample_values", { ids: [1], tempo: { bpm: 90 }, key: null }],
    ["updateCollection", () => api.updateCollection(4, { color: "#D9A441" }), "update_collection", { id: 4, name: null, color: "#D9A441" }],
    ["play", () => api.play(3, undefined, true, params), "play", { id: 3, start: null, looping: true, params }],
    ["findSimilar", () => api.findSimilar(3, { aspect: "key" }), "find_similar", { id: 3, aspect: "key", sourceId: null, limit: 40, songsOnly: false }],
    ["stopRecording", () => api.stopRecording({ aspect: "overall", sourceId: 2, limit: 10 }), "stop_recording", { aspect: "overall", sourceId: 2, limit: 10, songsOnly: false }],
    ["soundMap", () => api.soundMap(null, "tempo"), "sound_map", { kind: null, aspect: "tempo", songsOnly: false }],
    ["setRecordSettings", () => api.setRecordSettings({ retention: "week" }), "set_record_settings", { format: null, retention: "week" }],
    ["clearRenders", () => api.clearRenders(null), "clear_renders", { olderThanDays: null }],
    ["setWindowMode", () => api.setWindowMode(true, false), "set_window_mode", { mini: true, onTop: false }],
    ["pause", () => api.pause(), "pause", {}],
  ] as const)("%s sends exactly its arguments", async (_, run, cmd, args) => {
    const host = installFakeHost({ [cmd]: () => null });
    await run();
    expect(host.calls).toEqual([{ cmd, args }]);
  });

  // Each call runs as its own task in the program, so a call sent before the last one
  // answered could overtake it on the way to the engine.
  it("sends the engine's calls one after another, each once the one before has answered", async () => {
    const answers: (() => void)[] = [];
    const later = () => new Promise<null>((resolve) => answers.push(() => resolve(null)));
    const host = installFakeHost({ play: later, pause: () => Promise.reject("gone"), resume: later, seek: later });
    const played = api.play(3, undefined, false, params);
    const paused = api.pause();
    const resumed = api.resume();
    const found = api.stats();
    expect(host.names()).toEqual(["play", "library_stats"]);
    answers.shift()!();
    await played;
    await expect(paused).rejects.toBe("gone");
    expect(host.names()).toEqual(["play", "library_stats", "pause", "resume"]);
    answers.shift()!();
    await resumed;
    void api.seek(2);
    expect(host.names().at(-1)).toBe("seek");
    answers.shift()!();
    await found.catch(() => null);
  });

  // Every call that takes songsOnly follows the songs/samples preference.
  it("sends songsOnly as the library mode says", async () => {
    const calls = [
      () => api.stats(),
      () => api.findSimilar(3, { aspect: "overall" }),
      () => api.similarToFile("/x.wav", { aspect: "overall" }),
      () => api.stopRecording({ aspect: "overall" }),
      () => api.similarToRecording({ aspect: "overall" }),
      () => api.soundMap("oneshot", "overall"),
    ];
    for (const songs of [true, false]) {
      usePrefs.getState().set({ songsOnly: songs });
      const host = installFakeHost();
      await Promise.allSettled(calls.map((c) => c()));
      expect(host.calls.map((c) => (c.args as { songsOnly?: unknown }).songsOnly)).toEqual(calls.map(() => songs));
    }
    usePrefs.getState().set({ songsOnly: false });
  });
});
