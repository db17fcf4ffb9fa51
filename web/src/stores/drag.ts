// Drags out of the window: the page's own drag state and the drag icon.

import { create } from "zustand";
import { downloadFiles, startDragOut } from "../host/desktop";
import { useHostFeatures } from "../host/features";
import { listen } from "../host";
import { api } from "../api/commands";
import type { ProcessParams, Sample } from "../api/types";
import type { Plan } from "../music/plan";
import { planFor } from "./player";
import { isUnsaved, useTakes } from "./takes";
import { toastError } from "./toasts";

interface DragState {
  internal: boolean;
  ids: number[];
  icon: string | null;
  setIcon: (icon: string | null) => void;
}

export const useDrag = create<DragState>((set) => ({
  internal: false,
  ids: [],
  icon: null,
  setIcon: (icon) => set({ icon }),
}));

let channelSerial = 0;

// A drag needs the icon in a window; a browser tab offers downloads without one.
function canDrag(): boolean {
  return useDrag.getState().icon !== null || useHostFeatures.getState().features?.dragOut === false;
}

export async function startDrag(paths: string[], ids: number[] = []): Promise<void> {
  // A browser tab cannot drag files out: the files are offered as downloads.
  if (useHostFeatures.getState().features?.dragOut === false) {
    if (!paths.length) return;
    try {
      await downloadFiles(paths);
    } catch (e) {
      toastError(e, "Couldn't offer the file: ");
    }
    return;
  }
  const icon = useDrag.getState().icon;
  if (!icon || !paths.length) return;
  useDrag.setState({ internal: true, ids });
  const channel = `drag-${Date.now()}-${++channelSerial}`;
  // The first message on the channel ends the drag.
  const stop = await listen(`channel:${channel}`, () => {
    useDrag.setState({ internal: false, ids: [] });
    stop();
  });
  try {
    await startDragOut(paths, icon, channel);
  } catch (e) {
    stop();
    useDrag.setState({ internal: false, ids: [] });
    toastError(e, "Couldn't start the drag: ");
  }
}

// Renders made for drags, by sample and parameters (the beat grid does not change the sound).
interface CacheEntry {
  path: Promise<string>;
  kept: boolean;
}
const renderCache = new Map<string, CacheEntry>();

export function forgetRenderCache(): void {
  renderCache.clear();
}

export function renderKey(id: number, params: ProcessParams): string {
  return `${id}|${JSON.stringify({ ...params, beat: null })}`;
}

export function renderForDrag(sample: Sample, plan: Plan, keep: boolean): Promise<string> {
  if (!plan.processed) return Promise.resolve(sample.path);
  const key = renderKey(sample.id, plan.params);
  const old = renderCache.get(key);
  if (old && (old.kept || !keep)) return old.path;
  const settled = old ? old.path.then(() => undefined, () => undefined) : Promise.resolve();
  const entry: CacheEntry = {
    kept: keep,
    path: settled.then(() => api.renderSample(sample.id, plan.params, plan.label, keep)),
  };
  renderCache.set(key, entry);
  entry.path.catch(() => {
    if (renderCache.get(key) === entry) renderCache.delete(key);
  });
  return entry.path;
}

export async function dragSample(sample: Sample): Promise<void> {
  if (!canDrag()) return;
  // An unsaved take goes to Recordings first, so the DAW gets a file that stays.
  if (isUnsaved(sample)) {
    const saved = await useTakes.getState().save(sample.id, true);
    if (!saved || isUnsaved(saved)) return;
    sample = saved;
  }
  try {
    const path = await renderForDrag(sample, planFor(sample), true);
    await startDrag([path], [sample.id]);
  } catch (e) {
    toastError(e, "Couldn't render: ");
  }
}

export async function dragSamples(samples: Sample[]): Promise<void> {
  const online = samples.filter((s) => s.online !== false);
  if (online.length === 0) return;
  if (online.length === 1) return dragSample(online[0]);
  if (!canDrag()) return;
  try {
    const paths = await Promise.all(online.map((s) => renderForDrag(s, planFor(s), true)));
    await startDrag(paths, online.map((s) => s.id));
  } catch (e) {
    toastError(e, "Couldn't render: ");
  }
}
