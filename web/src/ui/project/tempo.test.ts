import { describe, expect, it, vi } from "vitest";
import { arrowTempo, parseTempo } from "./tempo";
import { programResult } from "../../test/contract";

// The program's "midi_inputs" answer with a clock setting that does not follow.
const notFollowing = () => ({ ...programResult<object>("midi_inputs"), current: { follow: false, port: null } });

describe("typed tempo", () => {
  it.each([
    ["400", 300],
    ["98,5", 98.5],
    [" 128.456 ", 128.46],
    ["12", 30],
    ["0", null],
    ["-5", null],
    ["fast", null],
    ["", null],
    ["Infinity", null],
  ])("%s reads as %s", (text, bpm) => {
    expect(parseTempo(text)).toBe(bpm);
  });

  it.each([
    [120.5, 1, false, 122],
    [120.4, -1, false, 119],
    [120, 1, true, 130],
    [295, 1, true, 300],
    [30.2, -1, false, 30],
  ])("arrow from %s (%s, shift %s) gives %s", (bpm, dir, shift, next) => {
    expect(arrowTempo(bpm, dir as 1 | -1, shift)).toBe(next);
  });
});

describe("the DAW's tempo and taps", () => {
  async function load() {
    vi.resetModules();
    const fake = await import("../../test/fakeHost");
    fake.installStorage();
    fake.installFakeHost({ midi_inputs: () => notFollowing() });
    return { tempo: await import("./tempo"), project: await import("../../stores/project"), midi: await import("../../stores/midi") };
  }

  it("a DAW tempo is clamped, and ignored while the clock setting does not follow", async () => {
    const m = await load();
    m.tempo.applyDawTempo({ bpm: 400 });
    expect(m.project.useProject.getState().bpm).toBe(300);
    m.tempo.applyDawTempo({ bpm: "90" });
    m.tempo.applyDawTempo(null);
    expect(m.project.useProject.getState().bpm).toBe(300);
    await m.midi.useMidiClock.getState().load();
    m.tempo.applyDawTempo({ bpm: 90 });
    expect(m.project.useProject.getState().bpm).toBe(300);
  });

  it("three taps set the tempo and the counter rests two seconds after the last", async () => {
    vi.useFakeTimers();
    try {
      const m = await load();
      for (const t of [1000, 1500, 2000]) m.tempo.tap(t);
      expect(m.project.useProject.getState().bpm).toBe(120);
      expect(m.tempo.useTaps.getState().counter).toBe(3);
      vi.advanceTimersByTime(1999);
      expect(m.tempo.useTaps.getState().counter).toBe(3);
      vi.advanceTimersByTime(1);
      expect(m.tempo.useTaps.getState().counter).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
