import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Sample } from "../../api/types";
import { installFakeHost, type FakeHost } from "../../test/fakeHost";
import { usePlayer } from "../../stores/player";
import { usePrefs } from "../../stores/prefs";
import { togglePlayNext, toggleLoop } from "./transportActions";

const shot = { id: 1, kind: "oneshot" } as Sample;
const loop = { id: 2, kind: "loop" } as Sample;

describe("loop and play-next toggles", () => {
  let host: FakeHost;
  beforeEach(() => {
    host = installFakeHost({ set_loop: () => null });
    usePrefs.setState({ loopShots: false, loopLoops: true, playNext: true });
    usePlayer.setState({ id: null, row: null, status: "idle" });
  });

  it("stores looping by kind, and looping on turns play-next off", () => {
    // with play-next on nothing loops, so the first press turns looping on
    toggleLoop(loop);
    expect(usePrefs.getState()).toMatchObject({ loopLoops: true, playNext: false });
    toggleLoop(shot);
    expect(usePrefs.getState()).toMatchObject({ loopShots: true, loopLoops: true });
    toggleLoop(shot);
    expect(usePrefs.getState().loopShots).toBe(false);
    expect(host.names()).not.toContain("set_loop");
  });

  it("re-sends the previewed sample's looping at once", async () => {
    usePlayer.setState({ id: loop.id, row: loop, status: "playing", looping: false });
    togglePlayNext();
    expect(usePrefs.getState().playNext).toBe(false);
    expect(host.calls.filter((c) => c.cmd === "set_loop").map((c) => c.args)).toEqual([{ looping: true }]);
    toggleLoop(loop);
    // The second goes out once the first has answered.
    await vi.waitFor(() =>
      expect(host.calls.filter((c) => c.cmd === "set_loop").map((c) => c.args)).toEqual([{ looping: true }, { looping: false }]),
    );
  });
});
