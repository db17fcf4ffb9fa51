import { useMemo } from "react";
import type { Sample } from "../../api/types";
import { planProcessing, type Plan } from "../../music/plan";
import { projectOf, useProject } from "../../stores/project";
import { DEFAULT_EDITS, useSampleEdits } from "../../stores/sampleEdits";
import { useDragClip } from "./dragClip";

// The plan of the shown sample, recomputed when the sample, the project or its edits change.
export function usePlan(sample: Sample | null): Plan | null {
  const project = useProject();
  const edits = useSampleEdits((s) => (sample ? s.edits[sample.id] : undefined));
  return useMemo(
    () => (sample ? planProcessing(sample, projectOf(project), edits ?? DEFAULT_EDITS) : null),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [sample, project.bpm, project.key, project.sync, project.matchKey, project.mode, project.formants, edits],
  );
}

// The plan and drag state of the shown sample.
export function useShownState(sample: Sample) {
  const plan = usePlan(sample);
  const { clip, retry } = useDragClip(sample, plan);
  return { plan, clip, retry };
}
