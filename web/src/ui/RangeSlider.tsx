import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { dragThumb, nearerThumb, sliderPositions, sliderValues, stepThumb, trackPosition, type SliderScale } from "./filterText";

interface Props {
  value: [number | null, number | null];
  scale: SliderScale;
  label: string;
  width: number;
  onChange: (value: [number | null, number | null]) => void;
}

// Two thumbs on one track; an end pulled to the track's end is left open.
export function RangeSlider({ value, scale, label, width, onChange }: Props) {
  const track = useRef<HTMLDivElement | null>(null);
  const [drag, setDrag] = useState<0 | 1 | null>(null);
  const pos = sliderPositions(scale, value[0], value[1]);
  const emit = (p: [number, number]) => onChange(sliderValues(scale, p[0], p[1]));
  const at = (clientX: number) => {
    const r = track.current!.getBoundingClientRect();
    return trackPosition(clientX, r.left, r.width);
  };
  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const p = at(e.clientX);
    const thumb = nearerThumb(pos, p);
    setDrag(thumb);
    track.current?.setPointerCapture?.(e.pointerId);
    (e.target as HTMLElement).closest<HTMLElement>("[role=slider]")?.focus();
    emit(dragThumb(pos, thumb, p));
  };
  const onMove = (e: PointerEvent) => {
    if (drag !== null) emit(dragThumb(pos, drag, at(e.clientX)));
  };
  const onKey = (thumb: 0 | 1) => (e: KeyboardEvent) => {
    const step = e.shiftKey ? 0.05 : 0.01;
    const d = e.key === "ArrowLeft" || e.key === "ArrowDown" ? -step : e.key === "ArrowRight" || e.key === "ArrowUp" ? step : 0;
    if (!d) return;
    e.preventDefault();
    emit(stepThumb(pos, thumb, d));
  };
  return (
    <div
      className="range-slider"
      ref={track}
      style={{ width }}
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={() => setDrag(null)}
      onPointerCancel={() => setDrag(null)}
    >
      <div className="range-track" />
      <div className="range-fill" style={{ left: `${pos[0] * 100}%`, width: `${(pos[1] - pos[0]) * 100}%` }} />
      {([0, 1] as const).map((t) => (
        <div
          key={t}
          className="range-thumb"
          role="slider"
          tabIndex={0}
          aria-label={`${label} ${t === 0 ? "minimum" : "maximum"}`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(pos[t] * 100)}
          style={{ left: `${pos[t] * 100}%` }}
          onKeyDown={onKey(t)}
        />
      ))}
    </div>
  );
}

// One bar per count, √-scaled so that small counts stay visible.
export function FacetHistogram({ counts, height, highlighted }: { counts: number[]; height: number; highlighted: (i: number) => boolean }) {
  const top = Math.max(1, ...counts);
  return (
    <div className="facet-histogram" style={{ height }} aria-hidden>
      {counts.map((n, i) => (
        <span
          key={i}
          className={highlighted(i) ? "on" : undefined}
          style={{ height: n === 0 ? 0 : Math.max(2, Math.sqrt(n / top) * height) }}
        />
      ))}
    </div>
  );
}
