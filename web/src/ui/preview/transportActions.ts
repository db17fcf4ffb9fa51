// What the loop and play-next toggles change.

import type { Sample } from "../../api/types";
import { loopsFor, usePlayer } from "../../stores/player";
import { usePrefs } from "../../stores/prefs";

export function toggleLoop(sample: Sample): void {
  const on = !loopsFor(sample);
  const prefs = usePrefs.getState();
  prefs.set({ ...(sample.kind === "oneshot" ? { loopShots: on } : { loopLoops: on }), ...(on ? { playNext: false } : {}) });
  const p = usePlayer.getState();
  if (p.id === sample.id && p.status !== "idle") p.setLooping(loopsFor(sample));
}

export function togglePlayNext(): void {
  usePrefs.getState().set({ playNext: !usePrefs.getState().playNext });
  const p = usePlayer.getState();
  if (p.row && p.status !== "idle") p.setLooping(loopsFor(p.row));
}
