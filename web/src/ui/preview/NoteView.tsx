import { useRef } from "react";
import type { Sample } from "../../api/types";
import type { Plan } from "../../music/plan";
import { paintHover } from "../draw/paint";
import { previewPosition, useDrawing } from "../draw/useDrawing";
import { drumLanes, noteArea, notesOf, pitchRange, rulerEvery, timeBase } from "./noteLayout";
import type { MidiClip } from "./texts";
import { WaveformScrubber } from "./WaveformScrubber";

interface Props {
  sample: Sample;
  plan: Plan;
  clip: MidiClip | null;
  short: boolean;
  hoverSuffix: string;
  canDrag: boolean;
  onDrag: () => void;
}

// A MIDI file's notes over its bars: pitched notes above, drum lanes below.
export function NoteView({ sample, plan, clip, short, hoverSuffix, canDrag, onDrag }: Props) {
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const hover = useRef<number | null>(null);
  const notes = notesOf(sample, clip);
  const base = timeBase(sample, clip);
  const empty = clip !== null && clip.notes.length === 0;
  const lanes = drumLanes(notes);
  const pitched = notes.some((n) => n.note !== null);
  const areaOf = (w: number, h: number) => noteArea(lanes, pitched, w, h, short);
  const redraw = useDrawing(
    canvas,
    (ctx, fullW, h, c) => {
      const area = areaOf(fullW, h);
      const { top, pitchHeight: pitchH, laneHeight: laneH } = area;
      const areaH = area.height;
      // The names' gutter first; the notes, grid and ruler take the width right of it.
      if (area.names.length) {
        ctx.fillStyle = c.muted;
        ctx.font = "10px sans-serif";
        ctx.textBaseline = "middle";
        ctx.textAlign = "left";
        area.names.forEach((name, i) => ctx.fillText(name, 4, top + pitchH + (i + 0.5) * laneH, area.gutter - 8));
        ctx.fillStyle = c.line;
        ctx.fillRect(area.gutter - 1, top, 1, areaH);
      }
      ctx.save();
      ctx.translate(area.gutter, 0);
      const w = fullW - area.gutter;
      const { lo, hi } = pitchRange(notes);
      const rowH = pitchH / (hi - lo + 1);
      const bars = Math.ceil(base.beats / base.barBeats);
      // grid
      ctx.fillStyle = c.line;
      for (let b = 0; b <= base.beats; b++) {
        const bar = b % base.barBeats === 0;
        if (base.beats > 64 && !bar) continue;
        ctx.globalAlpha = bar ? 1 : 0.5;
        ctx.fillRect(Math.round((b / base.beats) * w), top, 1, areaH);
      }
      ctx.globalAlpha = 0.5;
      if (pitched) for (let p = lo; p <= hi; p++) if (((p % 12) + 12) % 12 === 0) ctx.fillRect(0, top + pitchH - (p - lo + 1) * rowH, w, 1);
      ctx.globalAlpha = 1;
      if (lanes.length && pitched) ctx.fillRect(-area.gutter, top + pitchH, fullW, 1);
      if (!short) {
        ctx.fillStyle = c.muted;
        ctx.font = `10px ${c.mono}`;
        ctx.textBaseline = "top";
        ctx.textAlign = "left";
        const every = rulerEvery(bars);
        for (let n = 0; n < bars; n += every) ctx.fillText(String(n + 1), ((n * base.barBeats) / base.beats) * w + 2, 1);
      }
      const pos = previewPosition(sample.id);
      const playedTo = pos !== null && sample.duration ? pos / sample.duration : -1;
      for (const n of notes) {
        ctx.globalAlpha = 0.55 + (0.45 * n.velocity) / 127;
        ctx.fillStyle = playedTo >= n.start ? c.accentWave : c.wave2;
        const x = n.start * w;
        if (n.note !== null) {
          const y = top + pitchH - (n.note - lo + 1) * rowH;
          ctx.fillRect(x, y + 1, Math.max(1.5, n.length * w - 2), Math.max(3, rowH - 2));
        } else {
          const lane = lanes.indexOf(n.drum as never);
          ctx.fillRect(x, top + pitchH + lane * laneH + 1, 3, Math.max(1, laneH - 2));
        }
      }
      ctx.globalAlpha = 1;
      if (empty) {
        ctx.fillStyle = c.muted;
        ctx.font = "12px sans-serif";
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.fillText("This MIDI file has no notes", w / 2, top + areaH / 2);
      }
      if (pos !== null && sample.duration) {
        ctx.fillStyle = c.text;
        ctx.fillRect((pos / sample.duration) * w - 1, top, 2, areaH);
      }
      const hx = hover.current;
      if (hx !== null) {
        const beat = hx * base.beats;
        paintHover(ctx, c, hx, w, h, top, areaH, `Bar ${Math.floor(beat / base.barBeats) + 1} · beat ${Math.floor(beat % base.barBeats) + 1}${hoverSuffix}`);
      }
      ctx.restore();
    },
    sample.id,
  );
  const heard = plan.label ? `, heard at ${plan.label}` : "";
  return (
    <WaveformScrubber
      sample={sample}
      duration={sample.duration ?? base.length}
      beat={base.beatSeconds}
      reverse={false}
      canDrag={canDrag}
      onDrag={onDrag}
      label={`Notes of ${sample.name}${heard}. Click or use the arrow keys to play from a position, or drag it into your DAW.`}
      className="preview-drawing"
      inset={(w, h) => areaOf(w, h).gutter}
      onHover={(f) => {
        hover.current = f;
        redraw();
      }}
    >
      <canvas ref={canvas} />
    </WaveformScrubber>
  );
}
