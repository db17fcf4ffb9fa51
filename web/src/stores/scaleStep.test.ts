import { describe, expect, it, vi } from "vitest";
import type { Sample } from "../api/types";
import { scaleStepFor, type StepInput } from "./scaleStep";

const C_MAJOR = { pc: 0, mode: 0 as const };
const locked = (keyPc: number | null, keyMode: number | null, heard = 0): StepInput => ({
  keyPc,
  keyMode,
  heard,
  projectKey: C_MAJOR,
  scaleLock: true,
});

describe("scaleStepFor", () => {
  it.each([
    ["A minor up to D minor", locked(9, 1), 1, 5],
    ["A minor down to E minor", locked(9, 1), -1, -5],
    ["C major up to F major", locked(0, 0), 1, 5],
    ["root note C up to D", locked(0, 2), 1, 2],
    ["root note C down to B", locked(0, 2), -1, -1],
    ["root note E up to F", locked(4, 2), 1, 1],
    ["from the key heard now: A minor heard as D minor goes on to E minor", locked(9, 1, 5.2), 1, 2],
    ["without Scale lock, a semitone", { ...locked(9, 1), scaleLock: false }, 1, 1],
    ["without a project key, a semitone", { ...locked(9, 1), projectKey: null }, -1, -1],
    ["a sample without a key, a semitone", locked(null, null), 1, 1],
  ])("%s", (_name, input, direction, step) => {
    expect(scaleStepFor(input, direction as 1 | -1)).toBe(step);
  });
});

describe("stepPitch", () => {
  it("walks the edited pitch through the scale and stops short of two octaves", async () => {
    vi.resetModules();
    const fake = await import("../test/fakeHost");
    fake.installStorage();
    fake.installFakeHost({});
    const { stepPitch } = await import("./scaleStep");
    const { useProject } = await import("./project");
    const { editsOf } = await import("./sampleEdits");
    useProject.getState().set({ key: C_MAJOR, scaleLock: true });
    const sample = { id: 7, kind: "loop", duration: 2, bpm: null, rhythm: null, keyPc: 9, keyMode: 1 } as unknown as Sample;
    stepPitch(sample, 1);
    expect(editsOf(7).semitones).toBe(5); // D minor
    stepPitch(sample, 1);
    expect(editsOf(7).semitones).toBe(7); // E minor
    for (let i = 0; i < 10; i++) stepPitch(sample, 1);
    expect(editsOf(7).semitones).toBe(24); // A minor two octaves up; the next step would pass 24
    useProject.getState().set({ scaleLock: false });
    stepPitch(sample, -1);
    expect(editsOf(7).semitones).toBe(23);
  });
});
