import { afterEach, describe, expect, it, vi } from "vitest";
import { autoMultiplier, keyShift, planProcessing, type PlanEdits, type PlanProject, type PlanSample } from "./plan";

const project = (fields: Partial<PlanProject> = {}): PlanProject => ({
  bpm: 120,
  key: null,
  sync: false,
  matchKey: false,
  mode: "stretch",
  formants: false,
  ...fields,
});
const edits = (fields: Partial<PlanEdits> = {}): PlanEdits => ({ semitones: 0, reverse: false, multiplier: "auto", mode: null, ...fields });
const sample = (fields: Partial<PlanSample> = {}): PlanSample => ({
  kind: "loop",
  duration: 4,
  bpm: null,
  rhythm: null,
  keyPc: null,
  keyMode: null,
  ...fields,
});

describe("tempo count", () => {
  it.each([
    [70, 140, 2],
    [170, 85, 0.5],
    [100, 141, 1],
    [100, 142, 2],
    [100, 100 * Math.SQRT2, 1],
    [87, 174, 2],
  ])("a %d BPM loop in a %d project counts ×%d", (s, p, m) => {
    expect(autoMultiplier(s, p)).toBe(m);
  });
});

describe("key shift", () => {
  const am = { pc: 9, mode: 1 };
  it.each([
    [{ keyPc: 9, keyMode: 1 }, { pc: 0, mode: 0 }, 0],
    [{ keyPc: 2, keyMode: 1 }, am, -5],
    [{ keyPc: 4, keyMode: 1 }, am, 5],
    [{ keyPc: 3, keyMode: 1 }, am, -6],
    [{ keyPc: 9, keyMode: 1 }, { pc: 0, mode: 1 }, 3],
    [{ keyPc: 0, keyMode: 2 }, { pc: 2, mode: 0 }, 2],
    [{ keyPc: null, keyMode: null }, am, 0],
  ])("%o to %o shifts %d", (s, key, shift) => {
    expect(keyShift(s, key)).toBe(shift);
  });
});

describe("planProcessing", () => {
  it("a loop of 87 BPM in a 174 project plays as it is; counted once it doubles", () => {
    const loop = sample({ bpm: 87 });
    const auto = planProcessing(loop, project({ bpm: 174, sync: true }), edits());
    expect(auto).toMatchObject({ multiplier: 2, sourceBpm: 174, rate: 1, processed: false, label: "", synced: true });
    const once = planProcessing(loop, project({ bpm: 174, sync: true }), edits({ multiplier: 1 }));
    expect(once).toMatchObject({ rate: 2, label: "174 BPM", targetBpm: 174 });
  });

  it("clamps the rate at 4 and still reports the project tempo", () => {
    const p = planProcessing(sample({ bpm: 50 }), project({ bpm: 250, sync: true }), edits({ multiplier: 1 }));
    expect(p.rate).toBe(4);
    expect(p.targetBpm).toBe(250);
  });

  it("repitches to the project key with the rate alone", () => {
    const p = planProcessing(
      sample({ keyPc: 9, keyMode: 1 }),
      project({ mode: "repitch", matchKey: true, key: { pc: 0, mode: 1 } }),
      edits(),
    );
    expect(p.keyShift).toBe(3);
    expect(p.rate).toBeCloseTo(2 ** (3 / 12), 10);
    expect(p.semitones).toBeCloseTo(3, 10);
    expect(p.params.semitones).toBe(0);
    expect(p.label).toBe("×1.19, Cm");
  });

  it("a key that lands between keys is marked and labelled in semitones", () => {
    const p = planProcessing(sample({ bpm: 100, keyPc: 9, keyMode: 1 }), project({ bpm: 105, sync: true, mode: "repitch" }), edits({ multiplier: 1 }));
    expect(p.keyTo).toBe("Bbm−");
    expect(p.label).toBe("105 BPM, +0.84 st");
  });

  it.each([
    ["pitch +2", sample({ kind: "oneshot" }), edits({ semitones: 2 }), { rate: 1, semitones: 2, label: "+2 st", processed: true }],
    ["pitch −3", sample({ kind: "oneshot" }), edits({ semitones: -3 }), { label: "−3 st" }],
    ["reversed", sample({ kind: "oneshot" }), edits({ reverse: true }), { label: "reversed", processed: true, shaped: true }],
    ["key names the pitch", sample({ keyPc: 9, keyMode: 1 }), edits({ semitones: 2 }), { keyFrom: "Am", keyTo: "Bm", label: "Bm" }],
    ["nothing", sample({ kind: "oneshot" }), edits(), { label: "", processed: false }],
  ] as const)("%s", (_, s, e, expected) => {
    expect(planProcessing(s, project(), e)).toMatchObject(expected);
  });

  it("sends the parameters in the engine's order", () => {
    const rhythm = { firstBeat: 0, beatSeconds: 0.5, downbeat: 0, barBeats: 4, subdivision: 4 };
    const p = planProcessing(sample({ bpm: 120, rhythm }), project({ formants: true }), edits({ reverse: true }));
    expect(Object.keys(p.params)).toEqual([
      "rate", "semitones", "mode", "formants", "reverse", "regionStart", "regionEnd",
      "fadeIn", "fadeOut", "gainDb", "normalize", "crossfade", "beat", "rhythm",
    ]);
    expect(p.params).toMatchObject({ formants: true, reverse: true, beat: 0.5, rhythm, crossfade: 0.01 });
  });

  it("MIDI files: sync by their own tempo, whole semitones, never reversed", () => {
    const midi = sample({ kind: "midi", bpm: 100, keyPc: 0, keyMode: 0 });
    const p = planProcessing(midi, project({ bpm: 150, sync: true }), edits({ semitones: 2.4, reverse: true, mode: "repitch" }));
    expect(p).toMatchObject({ rate: 1.5, semitones: 2, mode: "stretch", shaped: false, keyTo: "D", label: "150 BPM, D" });
    expect(p.params).toMatchObject({ reverse: false, formants: false, beat: 0.6 });
    expect("rhythm" in p.params).toBe(false);
    const noTempo = planProcessing(sample({ kind: "midi", bpm: null }), project({ sync: true }), edits());
    expect(noTempo).toMatchObject({ rate: 1, synced: false });
    expect(noTempo.params.beat).toBeNull();
  });
});

describe("parameter sync", () => {
  afterEach(() => vi.useRealTimers());

  it("a burst of changes sends one set_params 25 ms after the last", async () => {
    vi.useFakeTimers();
    const { installFakeHost, installStorage, sample: row } = await import("../test/fakeHost");
    installStorage();
    const host = installFakeHost({ set_click: () => null, set_params: () => null, play: () => null });
    const { startParamSync } = await import("../stores/paramSync");
    const { useProject } = await import("../stores/project");
    const { usePlayer } = await import("../stores/player");
    const stop = startParamSync();
    expect(host.calls).toEqual([{ cmd: "set_click", args: { on: false } }]);
    await usePlayer.getState().play(row(1, { kind: "loop", bpm: 100 }) as never);
    for (let i = 0; i < 5; i++) {
      useProject.getState().set({ bpm: 121 + i });
      vi.advanceTimersByTime(10);
    }
    expect(host.names().filter((n) => n === "set_params")).toHaveLength(0);
    vi.advanceTimersByTime(25);
    const sent = host.calls.filter((c) => c.cmd === "set_params");
    expect(sent).toHaveLength(1);
    useProject.getState().set({ click: true });
    expect(host.calls.at(-1)).toEqual({ cmd: "set_click", args: { on: true } });
    stop();
  });
});
