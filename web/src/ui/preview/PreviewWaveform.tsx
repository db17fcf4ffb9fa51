import { useRef } from "react";
import type { Sample } from "../../api/types";
import type { Plan } from "../../music/plan";
import { barCount, decodePeaks, resamplePeaks } from "../draw/peaks";
import { paintHover, paintPeaks } from "../draw/paint";
import { previewPosition, useDrawing } from "../draw/useDrawing";
import { beatGrid, rulerLabels } from "./grid";
import { clockText } from "./texts";
import { WaveformScrubber } from "./WaveformScrubber";

export const DRAWING_HEIGHT = 96;
const RULER = 14;
const LOOP_BAR = 3;

interface Props {
  sample: Sample;
  plan: Plan;
  loops: boolean;
  short: boolean;
  hoverSuffix: string;
  canDrag: boolean;
  onDrag: () => void;
}

// The large waveform: peaks, beat grid, ruler, loop bar, playhead and the hover time.
// Reversed plans are drawn mirrored so that the played part still grows from the left.
export function PreviewWaveform({ sample, plan, loops, short, hoverSuffix, canDrag, onDrag }: Props) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const hover = useRef<number | null>(null);
  const duration = sample.duration ?? 0;
  const reverse = plan.params.reverse;
  const redraw = useDrawing(
    canvas,
    (ctx, w, h, c) => {
      const x = (t: number) => (duration > 0 ? ((reverse ? duration - t : t) / duration) * w : 0);
      const top = short ? 0 : RULER + LOOP_BAR + 2;
      const waveH = h - top;
      const rhythm = sample.rhythm;
      const grid = rhythm ? beatGrid(rhythm, duration, w) : { lines: [], bars: 0 };
      for (const line of grid.lines) {
        ctx.fillStyle = c.line;
        ctx.globalAlpha = line.strong ? 1 : 0.5;
        ctx.fillRect(Math.round(x(line.t)), top, 1, waveH);
      }
      ctx.globalAlpha = 1;
      if (!short) {
        ctx.font = `10px ${c.mono}`;
        ctx.fillStyle = c.muted;
        ctx.textBaseline = "top";
        for (const label of rulerLabels(rhythm, grid.bars, duration, w)) {
          const lx = x(label.t);
          ctx.textAlign = reverse && grid.bars > 0 ? "right" : "left";
          ctx.fillText(label.text, reverse && grid.bars > 0 ? lx - 2 : lx + 2, 1);
        }
        if (loops) {
          ctx.fillStyle = c.accent;
          ctx.fillRect(0, RULER, w, LOOP_BAR);
        }
      }
      ctx.save();
      ctx.translate(0, top);
      const bytes = decodePeaks(sample.peaks);
      let values = bytes ? resamplePeaks(bytes, barCount(w)) : null;
      if (values && reverse) values = values.slice().reverse();
      const pos = previewPosition(sample.id);
      const played: [number, number] | null = pos !== null && duration > 0 ? [0, x(pos) / w] : null;
      paintPeaks(ctx, values, w, waveH, { lineWidth: 2, inset: 2, minReach: 0.5, colour: c.wave2, playedColour: c.accentWave }, played);
      ctx.restore();
      if (pos !== null) {
        ctx.fillStyle = c.text;
        ctx.fillRect(x(pos) - 1, top, 2, waveH);
      }
      const hx = hover.current;
      if (hx !== null) {
        const t = reverse ? (1 - hx) * duration : hx * duration;
        paintHover(ctx, c, hx, w, h, top, waveH, clockText(t) + hoverSuffix);
      }
    },
    sample.id,
  );
  const label = `Waveform of ${sample.name}. Click or use the arrow keys to play from a position${canDrag ? ", or drag it into your DAW" : ""}.`;
  return (
    <WaveformScrubber
      sample={sample}
      duration={duration}
      beat={plan.params.beat}
      reverse={reverse}
      canDrag={canDrag}
      onDrag={onDrag}
      label={label}
      className="preview-drawing"
      onHover={(f) => {
        hover.current = f;
        redraw();
      }}
    >
      <canvas ref={canvas} />
    </WaveformScrubber>
  );
}
