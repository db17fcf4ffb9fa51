import { beforeEach, describe, expect, it } from "vitest";
import type { PlaybackStatus } from "../api/types";
import { programEvent } from "../test/contract";
import { installFakeHost } from "../test/fakeHost";
import { playheadOf, setPlayerClock, usePlayer } from "./player";

let now = 0;
setPlayerClock(() => now);

const status = (timeline: number, over: Partial<PlaybackStatus> = {}): PlaybackStatus => ({
  id: 7,
  state: "playing",
  timeline,
  length: 30,
  rate: 1,
  reverse: false,
  regionStart: 0,
  regionEnd: 30,
  looping: false,
  message: null,
  ...over,
});

// The playhead as the page shows it, sampled every 50 ms for `ms`.
function samples(ms: number): number[] {
  const out: number[] = [];
  for (let t = 0; t <= ms; t += 50) {
    now += 50;
    out.push(playheadOf(usePlayer.getState()));
  }
  return out;
}

const nonDecreasing = (xs: number[]) => xs.every((x, i) => i === 0 || x >= xs[i - 1] - 1e-9);

describe("the playhead between the engine's reports", () => {
  beforeEach(() => {
    now = 1000;
    usePlayer.setState({ id: 7, status: "loading", anchor: 0, anchorAt: now, length: 30, rate: 1, ahead: 0 });
  });

  it("never steps back when a later report finds the engine behind the page's clock", () => {
    usePlayer.getState().handleEvent(status(0));
    const before = samples(900);
    // The device started late: 0.9 s on, the engine has played 0.05 s.
    usePlayer.getState().handleEvent(status(0.05));
    const after = samples(3000);
    expect(nonDecreasing([...before, ...after])).toBe(true);
    // ...and it meets the engine again: 0.05 s + the 3.05 s since the report.
    expect(after.at(-1)).toBeCloseTo(0.05 + 3.05, 5);
  });

  it("takes the engine's position as it is for a seek, a loop wrap and a rate change", () => {
    usePlayer.getState().handleEvent(status(0));
    samples(500);
    usePlayer.getState().handleEvent(status(0.1, { rate: 2 }));
    expect(playheadOf(usePlayer.getState())).toBeCloseTo(0.1, 9);
    usePlayer.getState().handleEvent(status(0.1, { rate: 2 }));
    now += 1000;
    expect(playheadOf(usePlayer.getState())).toBeCloseTo(2.1, 9);
    // Far behind (beyond a small lag): a seek back, shown at once.
    usePlayer.getState().handleEvent(status(0.02, { rate: 2 }));
    expect(playheadOf(usePlayer.getState())).toBeCloseTo(0.02, 9);
  });
});

describe("the program's playback report", () => {
  it("starts the page's clock where the engine says", () => {
    const report = programEvent<PlaybackStatus>("playback");
    now = 5000;
    usePlayer.setState({ id: report.id, status: "loading", anchor: 0, anchorAt: now, ahead: 0 });
    usePlayer.getState().handleEvent(report);
    const s = usePlayer.getState();
    expect(s.status).toBe("playing");
    expect(s.length).toBe(report.length);
    expect(s.looping).toBe(report.looping);
    now += 250;
    expect(playheadOf(usePlayer.getState())).toBeCloseTo(report.timeline + 0.25 * report.rate, 9);
  });
});

describe("reports of earlier commands", () => {
  it("a late report never undoes the page's own pause or resume", () => {
    installFakeHost({ pause: () => null, resume: () => null });
    now = 1000;
    usePlayer.setState({ id: 7, status: "loading", anchor: 0, anchorAt: now, length: 30, rate: 1, ahead: 0 });
    const row = { id: 7 } as never;
    // Paused before the engine's answer to the play arrived.
    usePlayer.getState().toggle(row);
    expect(usePlayer.getState().status).toBe("paused");
    usePlayer.getState().handleEvent(status(0));
    expect(usePlayer.getState().status).toBe("paused");
    usePlayer.getState().handleEvent(status(0.02, { state: "paused" }));
    expect(usePlayer.getState().status).toBe("paused");
    expect(playheadOf(usePlayer.getState())).toBeCloseTo(0.02, 9);
    // Resumed before the answer to the pause arrived: the page plays on from there.
    usePlayer.getState().toggle(row);
    now += 200;
    usePlayer.getState().handleEvent(status(0.02, { state: "paused" }));
    expect(usePlayer.getState().status).toBe("playing");
    const before = samples(300);
    usePlayer.getState().handleEvent(status(0.05));
    expect(nonDecreasing([...before, ...samples(1000)])).toBe(true);
  });
});
