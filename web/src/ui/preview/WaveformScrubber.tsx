import { useRef, type ReactNode } from "react";
import type { Sample } from "../../api/types";
import { usePlayer } from "../../stores/player";
import { previewPosition } from "../draw/useDrawing";
import { scrubKeyPosition, scrubValueText } from "./scrub";

interface Props {
  sample: Sample;
  duration: number;
  beat: number | null;
  // In reversed playback positions count from the file's end.
  reverse: boolean;
  canDrag: boolean;
  onDrag: () => void;
  label: string;
  title?: string;
  className?: string;
  onHover?: (fraction: number | null) => void;
  // The px at the drawing's left that are not time (the notes view's lane names), given
  // the drawing's size.
  inset?: (width: number, height: number) => number;
  children: ReactNode;
}

// Makes a drawing a slider over the file: a click plays from the time under the pointer,
// the arrow keys step through it, and dragging it drags the sound out.
export function WaveformScrubber(props: Props) {
  const { sample, duration, reverse } = props;
  const armed = useRef(false);
  const keyPos = useRef(0);
  const valueText = useRef<HTMLDivElement | null>(null);

  const toFileTime = (p: number) => (reverse ? duration - p : p);
  const playFrom = (p: number) => {
    keyPos.current = p;
    usePlayer.getState().seek(sample, toFileTime(p));
    const el = valueText.current;
    if (el) {
      el.setAttribute("aria-valuenow", String(p));
      el.setAttribute("aria-valuetext", scrubValueText(p, duration, props.beat));
    }
  };
  const fractionAt = (clientX: number, el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    const inset = props.inset?.(r.width, r.height) ?? 0;
    const w = r.width - inset;
    return w > 0 ? Math.min(1, Math.max(0, (clientX - r.left - inset) / w)) : 0;
  };

  return (
    <div
      ref={valueText}
      className={props.className ?? "scrubber"}
      role="slider"
      tabIndex={0}
      title={props.title}
      aria-label={props.label}
      aria-valuemin={0}
      aria-valuemax={duration}
      aria-valuenow={keyPos.current}
      aria-valuetext={scrubValueText(keyPos.current, duration, props.beat)}
      draggable={props.canDrag}
      onPointerDown={(e) => {
        if (e.button === 0) armed.current = true;
      }}
      onPointerUp={(e) => {
        if (!armed.current) return;
        armed.current = false;
        playFrom(fractionAt(e.clientX, e.currentTarget) * duration);
      }}
      onPointerMove={(e) => props.onHover?.(fractionAt(e.clientX, e.currentTarget))}
      onPointerLeave={() => {
        armed.current = false;
        props.onHover?.(null);
      }}
      onDragStart={(e) => {
        e.preventDefault();
        armed.current = false;
        if (props.canDrag) props.onDrag();
      }}
      onFocus={() => {
        const pos = previewPosition(sample.id);
        keyPos.current = pos === null ? 0 : reverse ? duration - pos : pos;
      }}
      onKeyDown={(e) => {
        const next = scrubKeyPosition(e, keyPos.current, duration, props.beat);
        if (next === null) return;
        e.preventDefault();
        e.stopPropagation();
        playFrom(next);
      }}
    >
      {props.children}
    </div>
  );
}
