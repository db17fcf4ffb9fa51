import { describe, expect, it } from "vitest";
import { beatGrid } from "./grid";
import { clockText, factsOf, pitchText, tempoPill, transportTimeText, type MidiClip } from "./texts";

describe("times and pitch", () => {
  it.each([
    [5.2, "0:05.20"],
    [60, "1:00.00"],
    [59.996, "1:00.00"],
    [-3, "0:00.00"],
    [125.5, "2:05.50"],
  ])("clock %d → %s", (t, text) => expect(clockText(t)).toBe(text));

  it("joins position and length", () => expect(transportTimeText(1.5, 4)).toBe("0:01.50 / 0:04.00"));

  it.each([
    [0, "±0 st"],
    [0.003, "±0 st"],
    [-0.003, "±0 st"],
    [2, "+2 st"],
    [-0.3, "−0.3 st"],
    [1.5, "+1.5 st"],
    [-24, "−24 st"],
  ])("pitch %d → %s", (v, text) => expect(pitchText(v)).toBe(text));
});

describe("tempoPill", () => {
  const plan = { rate: 1, multiplier: 1, sourceBpm: 120, targetBpm: 120, mode: "stretch" as const };

  it("names samples without a tempo", () => {
    expect(tempoPill({ kind: "oneshot", bpm: null, bpmSource: null }, plan, false, false)).toMatchObject({ text: "One-shot", tooltip: "Give it a tempo" });
    expect(tempoPill({ kind: "oneshot", bpm: null, bpmSource: "user" }, plan, false, false)).toMatchObject({ text: "No tempo", tooltip: "No tempo, set by you" });
    expect(tempoPill({ kind: "loop", bpm: null, bpmSource: null }, plan, false, false).text).toBe("No tempo");
  });

  it("shows the tempo as tagged, counted and played", () => {
    expect(tempoPill({ kind: "loop", bpm: 120, bpmSource: "name" }, plan, false, false)).toEqual({
      text: "120",
      counted: "",
      tail: " BPM",
      small: "original",
      tooltip: "Tempo options",
    });
    expect(tempoPill({ kind: "loop", bpm: 120, bpmSource: "user" }, plan, true, true)).toMatchObject({ text: "120.00", small: "in sync", tooltip: "Tempo set by you. Tempo options" });
    const half = { rate: 1.25, multiplier: 0.5, sourceBpm: 48, targetBpm: 60, mode: "repitch" as const };
    expect(tempoPill({ kind: "loop", bpm: 96, bpmSource: "audio" }, half, true, false)).toEqual({
      text: "≈96",
      counted: " ½×",
      tail: " → 60",
      small: "×1.250 tape",
      tooltip:
        "Counted at half time (48 BPM). Playing at ×1.250, like tape. Tempo detected from the audio — worth checking. Half and double time, and setting it yourself, are in this menu.",
    });
    expect(tempoPill({ kind: "midi", bpm: 100, bpmSource: null }, { ...plan, rate: 1.2, targetBpm: 120 }, true, false).tooltip).toBe(
      "Playing at ×1.200. Tempo. Click to set it yourself.",
    );
  });
});

describe("factsOf", () => {
  const audio = { kind: "loop", ext: "wav", duration: 8, loudness: -9.04, peakDb: -0.3, sampleRate: 44100, bitDepth: 24, channels: 2, beats: null, barBeats: null };

  it("counts whole bars and writes loudness or peak", () => {
    expect(factsOf(audio, 120, 1200, null)).toEqual(["WAV", "4 bars", "−9.0 LUFS", "44.1 kHz", "24-bit", "Stereo"]);
    expect(factsOf({ ...audio, duration: 2.1, loudness: null, channels: 1 }, 120, 600, null)).toEqual(["WAV", "1 bar", "−0.3 dB peak"]);
    // 1.3 bars is no whole number of bars
    expect(factsOf({ ...audio, duration: 2.6 }, 120, 600, null)).toEqual(["WAV", "−9.0 LUFS"]);
    expect(factsOf({ ...audio, channels: 6 }, null, 1000, null).slice(-1)).toEqual(["6 ch"]);
  });

  // The facts line and the waveform's ruler count the same bars, in the grid's meter.
  it("counts bars as the ruler does", () => {
    const cases = [
      { barBeats: 4, bpm: 120, duration: 128, bars: 64 },
      { barBeats: 3, bpm: 120, duration: 6, bars: 4 },
      { barBeats: 3, bpm: 90, duration: 8, bars: 4 },
    ];
    for (const c of cases) {
      const rhythm = { firstBeat: 0, beatSeconds: 60 / c.bpm, downbeat: 0, barBeats: c.barBeats, subdivision: null };
      expect(factsOf({ ...audio, duration: c.duration, rhythm }, c.bpm, 600, null)[1]).toBe(`${c.bars} bars`);
      expect(beatGrid(rhythm, c.duration, 800).bars).toBe(c.bars);
    }
  });

  it("describes a MIDI file from its clip", () => {
    const midi = { ...audio, kind: "midi", beats: 16, barBeats: 4 };
    const note = (key: number, drum: string | null = null) => ({ start: 0, length: 1, key, drum, velocity: 100 });
    const clip = (notes: MidiClip["notes"], tracks = 1, channels = 1): MidiClip => ({ notes, beats: 16, barBeats: 4, tracks, channels });
    expect(factsOf(midi, null, 1200, null)).toEqual(["MIDI", "4 bars"]);
    expect(factsOf(midi, null, 1200, clip([note(48), note(67), note(36, "kick")], 3))).toEqual(["MIDI", "4 bars", "2 notes", "C3–G4", "1 hit", "3 tracks"]);
    expect(factsOf(midi, null, 1200, clip([note(60)], 1, 2))).toEqual(["MIDI", "4 bars", "1 note", "C4", "2 channels"]);
    expect(factsOf(midi, null, 1200, clip([]))).toEqual(["MIDI", "4 bars", "no notes"]);
  });
});
