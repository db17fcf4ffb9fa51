import { GripVertical } from "lucide-react";
import { isUnsaved } from "../../stores/takes";
import type { Sample } from "../../api/types";
import type { Plan } from "../../music/plan";
import { dragSample, startDrag } from "../../stores/drag";
import type { DragClip } from "./dragClip";

export function dragCaption(clip: DragClip, offline: boolean, plan: Plan): string {
  if (offline) return "Drive not connected";
  switch (clip.state) {
    case "original":
      return "Original file";
    case "rendering":
      return "Rendering…";
    case "error":
      return "Couldn't render · Retry";
    case "ready":
      return plan.label || "Rendered";
  }
}

export function dragTooltip(clip: DragClip, offline: boolean, plan: Plan): string | undefined {
  if (offline) return "This sample's drive isn't connected. Connect it to play or drag the sample.";
  if (clip.state === "error") return `Couldn't render: ${clip.error}. Click to try again.`;
  if (clip.state === "ready") return `${plan.processed && plan.label ? `${plan.label}. ` : ""}Saved in the Renders folder of your saved sounds when you drag it out`;
  return undefined;
}

export const canDragClip = (clip: DragClip, offline: boolean) => !offline && clip.state !== "error";

// Drags the sound out as it is heard: the file itself when nothing changes it, else a render.
export function dragShown(sample: Sample, clip: DragClip): void {
  if (clip.state === "original" && !isUnsaved(sample)) void startDrag([clip.path], [sample.id]);
  else void dragSample(sample);
}

interface Props {
  sample: Sample;
  plan: Plan;
  clip: DragClip;
  retry: () => void;
  size: "md" | "sm";
}

export function DragButton({ sample, plan, clip, retry, size }: Props) {
  const offline = sample.online === false;
  const caption = dragCaption(clip, offline, plan);
  const title = dragTooltip(clip, offline, plan);
  if (clip.state === "error" && !offline) {
    return (
      <button type="button" className={`drag-tile ${size} error`} title={title} aria-label="Couldn't render. Try again" onClick={retry}>
        {size === "md" ? (
          <>
            <span className="drag-title">Drag to DAW</span>
            <span className="drag-caption">{caption}</span>
          </>
        ) : (
          "Retry"
        )}
      </button>
    );
  }
  const draggable = canDragClip(clip, offline);
  return (
    <div
      className={`drag-tile ${size}${draggable ? "" : " disabled"}`}
      role="button"
      tabIndex={0}
      title={title}
      aria-label={`Drag into your DAW: ${caption}`}
      aria-disabled={!draggable}
      draggable={draggable}
      onDragStart={(e) => {
        e.preventDefault();
        if (draggable) dragShown(sample, clip);
      }}
    >
      <GripVertical size={14} aria-hidden />
      {size === "md" ? (
        <span className="drag-text">
          <span className="drag-title">Drag to DAW</span>
          <span className="drag-caption">{caption}</span>
        </span>
      ) : (
        <span className="drag-title">Drag</span>
      )}
    </div>
  );
}
