// Keeps the playing sound in step with the project and the sample's edits: bursts of
// changes become one "set_params" 25 ms after the last one.

import { api } from "../api/commands";
import { usePlayer, planFor } from "./player";
import { useProject } from "./project";
import { useSampleEdits } from "./sampleEdits";

export const PARAMS_PAUSE_MS = 25;

export function startParamSync(): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const p = usePlayer.getState();
      if (p.status !== "idle" && p.row) api.setParams(planFor(p.row).params).catch(() => {});
    }, PARAMS_PAUSE_MS);
  };
  api.setClick(useProject.getState().click).catch(() => {});
  const stops = [
    useProject.subscribe((s, prev) => {
      if (s.click !== prev.click) api.setClick(s.click).catch(() => {});
      schedule();
    }),
    useSampleEdits.subscribe((s, prev) => {
      const id = usePlayer.getState().id;
      if (id !== null && s.edits[id] !== prev.edits[id]) schedule();
    }),
    usePlayer.subscribe((s, prev) => {
      if (s.row !== prev.row && s.row && prev.row && s.row.id === prev.row.id) schedule();
    }),
  ];
  return () => {
    if (timer) clearTimeout(timer);
    for (const stop of stops) stop();
  };
}
