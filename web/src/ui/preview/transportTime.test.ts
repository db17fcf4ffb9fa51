import { describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
});
import { planProcessing, type PlanProject } from "../../music/plan";
import type { PlayerFields } from "../../stores/player";
import { transportTimeOf } from "./Transport";

const project = (fields: Partial<PlanProject>): PlanProject => ({ bpm: 120, key: null, sync: false, matchKey: false, mode: "stretch", formants: false, ...fields });
const loop = { kind: "loop", duration: 8, bpm: 120, rhythm: null, keyPc: null, keyMode: null };
const edits = { semitones: 0, reverse: false, multiplier: "auto" as const, mode: null };
const player = (fields: Partial<PlayerFields>): PlayerFields => ({
  id: 7,
  row: null,
  status: "idle",
  looping: true,
  anchor: 0,
  anchorAt: 0,
  length: 8,
  rate: 1,
  reverse: false,
  regionStart: 0,
  regionEnd: 8,
  ...fields,
});

describe("the transport's time", () => {
  it.each([
    ["a loop synced slower", project({ bpm: 90, sync: true }), "0:10.67"],
    ["a loop synced faster", project({ bpm: 160, sync: true }), "0:06.00"],
    ["a loop at its own tempo", project({ bpm: 90 }), "0:08.00"],
  ])("of %s reads the length it plays for, stopped and while it plays", (_, p, length) => {
    const plan = planProcessing(loop, p, edits);
    expect(transportTimeOf(player({ id: null }), 7, plan)).toBe(`0:00.00 / ${length}`);
    expect(transportTimeOf(player({ status: "idle" }), 7, plan)).toBe(`0:00.00 / ${length}`);
    // While it plays the engine's length and rate say the same.
    expect(transportTimeOf(player({ status: "paused", rate: plan.rate }), 7, plan)).toBe(`0:00.00 / ${length}`);
  });
});
