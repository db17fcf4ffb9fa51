import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Sample } from "../../api/types";
import type { Plan } from "../../music/plan";
import { DragClipTracker, type DragClip } from "./dragClip";

const sample = { id: 7, path: "/lib/loop.wav" } as Sample;
const plan = (semitones: number): Plan =>
  ({ processed: semitones !== 0, params: { semitones, rate: 1, mode: "stretch", reverse: false, beat: null } }) as unknown as Plan;

describe("DragClipTracker", () => {
  let states: DragClip[];
  let render: ReturnType<typeof vi.fn<(s: Sample, p: Plan) => Promise<string>>>;
  let tracker: DragClipTracker;

  beforeEach(() => {
    vi.useFakeTimers();
    states = [];
    render = vi.fn((_s: Sample, p: Plan) => Promise.resolve(`/renders/${p.params.semitones}.wav`));
    tracker = new DragClipTracker(render, (s) => states.push(s));
  });
  afterEach(() => vi.useRealTimers());

  it("offers the file itself at once when nothing changes the sound", () => {
    tracker.update(sample, plan(0));
    expect(states).toEqual([{ state: "original", path: "/lib/loop.wav" }]);
    expect(render).not.toHaveBeenCalled();
  });

  it("stays rendering for 300 ms, and two pitch changes within them render once", async () => {
    tracker.update(sample, plan(1));
    await vi.advanceTimersByTimeAsync(200);
    tracker.update(sample, plan(2));
    await vi.advanceTimersByTimeAsync(299);
    expect(render).not.toHaveBeenCalled();
    expect(tracker.state).toEqual({ state: "rendering" });
    await vi.advanceTimersByTimeAsync(1);
    expect(render).toHaveBeenCalledTimes(1);
    expect(render.mock.calls[0][1].params.semitones).toBe(2);
    expect(tracker.state).toEqual({ state: "ready", path: "/renders/2.wav" });
    // the same plan again changes nothing
    tracker.update(sample, plan(2));
    expect(render).toHaveBeenCalledTimes(1);
  });

  it("ignores an answer for an older plan, and retries after an error", async () => {
    let fail!: (e: unknown) => void;
    render.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    tracker.update(sample, plan(1));
    await vi.advanceTimersByTimeAsync(300);
    tracker.update(sample, plan(0));
    fail(new Error("disk full"));
    await vi.advanceTimersByTimeAsync(0);
    expect(tracker.state).toEqual({ state: "original", path: "/lib/loop.wav" });

    render.mockImplementationOnce(() => Promise.reject(new Error("disk full")));
    tracker.update(sample, plan(3));
    await vi.advanceTimersByTimeAsync(300);
    expect(tracker.state).toEqual({ state: "error", error: "disk full" });
    tracker.retry();
    expect(tracker.state).toEqual({ state: "rendering" });
    await vi.advanceTimersByTimeAsync(300);
    expect(tracker.state).toEqual({ state: "ready", path: "/renders/3.wav" });
  });
});
