import { useRef } from "react";
import type { Sample } from "../../api/types";
import { usePlayer } from "../../stores/player";
import { barCount, decodeNoteRoll, decodePeaks, resamplePeaks } from "./peaks";
import { paintPeaks, paintRoll } from "./paint";
import { previewPosition, useDrawing } from "./useDrawing";

// The span of bars already played: from the start to the position, or in reversed
// playback from the position to the end.
export function playedSpan(position: number | null, duration: number | null, reverse: boolean): [number, number] | null {
  if (position === null || !duration || duration <= 0) return null;
  const f = Math.min(1, Math.max(0, position / duration));
  return reverse ? [f, 1] : [0, f];
}

interface SmallWaveProps {
  sample: Sample;
  strong: boolean;
  className?: string;
  // The seconds a note roll spreads over (the file's duration when not given).
  span?: number;
}

// The small peaks (or note roll) drawing of list cells and the mini player.
export function SmallWave({ sample, strong, className, span }: SmallWaveProps) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  useDrawing(
    canvas,
    (ctx, w, h, c) => {
      const pos = previewPosition(sample.id);
      if (sample.kind === "midi") {
        const over = span ?? sample.duration;
        const playedTo = pos !== null && over ? pos / over : -1;
        paintRoll(ctx, decodeNoteRoll(sample.roll), w, h, strong ? c.wave2 : c.wave, c.accentWave, playedTo);
        return;
      }
      const bytes = decodePeaks(sample.peaks);
      const values = bytes ? resamplePeaks(bytes, barCount(w)) : null;
      paintPeaks(ctx, values, w, h, { lineWidth: 1.6, inset: 1.3, minReach: 0.35, colour: strong ? c.wave2 : c.wave, playedColour: c.accentWave }, playedSpan(pos, sample.duration, usePlayer.getState().reverse));
    },
    sample.id,
  );
  return (
    <div className={className ?? "small-wave"}>
      <canvas ref={canvas} />
    </div>
  );
}

// The waveform cell of the sample list: fills its cell.
export function ListWaveform(props: { sample: Sample; selected: boolean }) {
  return <SmallWave sample={props.sample} strong={props.selected} className="list-waveform" />;
}
