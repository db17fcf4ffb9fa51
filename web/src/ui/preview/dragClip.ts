// What dragging the shown sample gives: the file itself, or a render of the sound as it
// is heard, made only once the plan has stayed the same for a moment.

import { useEffect, useMemo, useState } from "react";
import type { Sample } from "../../api/types";
import type { Plan } from "../../music/plan";
import { renderForDrag, renderKey } from "../../stores/drag";
import { errorText } from "../../api/errors";

export type DragClip =
  | { state: "original"; path: string }
  | { state: "rendering" }
  | { state: "ready"; path: string }
  | { state: "error"; error: string };

export const RENDER_WAIT_MS = 300;

type Render = (sample: Sample, plan: Plan) => Promise<string>;

export class DragClipTracker {
  private key = "";
  private serial = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private last: { sample: Sample; plan: Plan } | null = null;
  state: DragClip = { state: "rendering" };

  constructor(
    private readonly render: Render,
    private readonly onChange: (s: DragClip) => void,
    private readonly wait = RENDER_WAIT_MS,
  ) {}

  update(sample: Sample, plan: Plan): void {
    const key = plan.processed ? `${sample.path}|${renderKey(sample.id, plan.params)}` : `${sample.id}|${sample.path}|original`;
    this.last = { sample, plan };
    if (key === this.key) return;
    this.key = key;
    this.restart();
  }

  retry(): void {
    this.restart();
  }

  // Stops any wait; a later update starts afresh.
  dispose(): void {
    this.cancel();
    this.key = "";
  }

  private cancel(): void {
    this.serial++;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private restart(): void {
    this.cancel();
    const last = this.last;
    if (!last) return;
    if (!last.plan.processed) {
      this.set({ state: "original", path: last.sample.path });
      return;
    }
    this.set({ state: "rendering" });
    const serial = this.serial;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.render(last.sample, last.plan).then(
        (path) => {
          if (serial === this.serial) this.set({ state: "ready", path });
        },
        (e: unknown) => {
          if (serial === this.serial) this.set({ state: "error", error: errorText(e) });
        },
      );
    }, this.wait);
  }

  private set(s: DragClip): void {
    this.state = s;
    this.onChange(s);
  }
}

export function useDragClip(sample: Sample | null, plan: Plan | null): { clip: DragClip; retry: () => void } {
  const [clip, setClip] = useState<DragClip>(() =>
    sample && plan && !plan.processed ? { state: "original", path: sample.path } : { state: "rendering" },
  );
  const tracker = useMemo(() => new DragClipTracker((s, p) => renderForDrag(s, p, false), setClip), []);
  useEffect(() => () => tracker.dispose(), [tracker]);
  useEffect(() => {
    if (sample && plan) tracker.update(sample, plan);
  }, [tracker, sample, plan]);
  return { clip, retry: () => tracker.retry() };
}
