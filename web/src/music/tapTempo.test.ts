import { describe, expect, it } from "vitest";
import { NO_TAPS, tapDots, tapTempo, type TapState } from "./tapTempo";

function run(times: number[]): { state: TapState; bpms: (number | null)[] } {
  let state = NO_TAPS;
  const bpms: (number | null)[] = [];
  for (const t of times) {
    const r = tapTempo(state, t);
    state = r.state;
    bpms.push(r.bpm);
  }
  return { state, bpms };
}

describe("tapTempo", () => {
  it("sets a tempo from the third tap, and a long pause starts a new count", () => {
    const { bpms, state } = run([0, 500, 1000, 3500, 4000, 4500]);
    expect(bpms).toEqual([null, null, 120, null, null, 120]);
    expect(state.counter).toBe(3);
    expect(state.taps).toEqual([3500, 4000, 4500]);
  });

  it("a pause of exactly 2000 ms still counts on", () => {
    expect(run([0, 2000, 4000]).bpms).toEqual([null, null, 30]);
  });

  it("keeps the last eight taps and averages them, rounded to a tenth, then clamped", () => {
    // Nine taps: the first one (far slower) drops out of the mean.
    const { state, bpms } = run([0, 1900, 2233, 2566, 2899, 3232, 3565, 3898, 4231]);
    expect(state.taps).toHaveLength(8);
    expect(bpms.at(-1)).toBe(180.2); // 60000 / (2331 / 7) = 180.18
    expect(run([0, 100, 200]).bpms.at(-1)).toBe(300);
  });

  it("lights the dots 1, 2, 3, 4, 1 while tapping and none at rest", () => {
    expect([0, 1, 2, 3, 4, 5, 8, 9].map(tapDots)).toEqual([0, 1, 2, 3, 4, 1, 4, 1]);
  });
});
