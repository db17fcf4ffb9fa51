// The level meter: the newest take-status bars at the right, the running take in the
// accent colour, and the threshold's two lines, which the full-size meter lets the user
// drag.

import { useEffect, useRef, type KeyboardEvent, type PointerEvent } from "react";
import { historyGeneration, levelHistory, valueBack } from "../../stores/levelHistory";
import { usePrefs } from "../../stores/prefs";
import { effectiveThreshold, thresholdInUse, useRecord } from "../../stores/record";
import { usePixelRatio } from "../pixelRatio";
import { prepareCanvas } from "../draw/paint";
import { useElementWidth } from "../useElementWidth";
import { barHalfHeight, dbText, dragThresholdDb, toDb } from "./texts";

const FULL = { height: 124, spacing: 4, bar: 2 };
const COMPACT = { height: 38, spacing: 3, bar: 1.6 };

function cssVar(el: Element, name: string, fallback: string): string {
  return getComputedStyle(el).getPropertyValue(name).trim() || fallback;
}

function paint(canvas: HTMLCanvasElement, width: number, ratio: number, compact: boolean): void {
  const g = compact ? COMPACT : FULL;
  const ctx = prepareCanvas(canvas, width, g.height, ratio);
  if (!ctx) return;
  const colour = {
    wave: cssVar(canvas, "--wave", "#4e5052"),
    wave2: cssVar(canvas, "--wave2", "#939494"),
    take: cssVar(canvas, "--accent-wave", "#39e4d7"),
    ink: cssVar(canvas, "--accent-ink", "#b7fa46"),
    text3: cssVar(canvas, "--text3", "#acacac"),
  };
  const p = usePrefs.getState();
  const inUse = thresholdInUse(p);
  const threshold = effectiveThreshold(p.recordThresholdDb, useRecord.getState().status);
  const centre = g.height / 2;
  const cols = Math.floor(width / g.spacing);
  ctx.lineCap = "round";
  ctx.lineWidth = g.bar;
  for (let i = 0; i < cols; i++) {
    const x = i * g.spacing + g.spacing / 2;
    const v = valueBack(cols - 1 - i);
    if (!v) {
      if (i % 2 === 0) {
        ctx.fillStyle = colour.wave;
        ctx.fillRect(x - 0.5, centre - 0.5, 1, 1);
      }
      continue;
    }
    const inTake = levelHistory.takeStart >= 0 && v.position >= levelHistory.takeStart;
    ctx.strokeStyle = inTake ? colour.take : inUse && v.value > threshold ? colour.wave2 : colour.wave;
    const half = barHalfHeight(v.value, g.height, g.bar);
    ctx.beginPath();
    ctx.moveTo(x, centre - half);
    ctx.lineTo(x, centre + half);
    ctx.stroke();
  }
  if (!inUse) return;
  const manual = p.recordThresholdDb !== null;
  const t = barHalfHeight(threshold, g.height, g.bar);
  ctx.save();
  ctx.lineWidth = 1;
  ctx.lineCap = "butt";
  ctx.globalAlpha = manual ? 0.9 : 0.6;
  ctx.strokeStyle = manual ? colour.ink : colour.text3;
  ctx.setLineDash(manual ? [] : [3, 3]);
  for (const y of [centre - t, centre + t]) {
    ctx.beginPath();
    ctx.moveTo(0, Math.round(y) + 0.5);
    ctx.lineTo(width, Math.round(y) + 0.5);
    ctx.stroke();
  }
  ctx.restore();
}

export function TakeMeter({ compact = false }: { compact?: boolean }) {
  const box = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const width = useElementWidth(box);
  const ratio = usePixelRatio((s) => s.ratio);
  const phase = useRecord((s) => s.phase);
  const status = useRecord((s) => s.status);
  const prefs = usePrefs((s) => [s.recordStartOnSound, s.recordStopAfter, s.recordThresholdDb].join());
  const g = compact ? COMPACT : FULL;

  // Redrawn when anything shown changes, and on every frame with new bars while armed.
  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    paint(c, width, ratio, compact);
    if (phase === "idle" || typeof requestAnimationFrame !== "function") return;
    let seen = historyGeneration();
    let frame = requestAnimationFrame(function tick() {
      if (historyGeneration() !== seen) {
        seen = historyGeneration();
        paint(c, width, ratio, compact);
      }
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [width, ratio, compact, phase, status, prefs]);

  return (
    <div ref={box} className={`take-meter${compact ? " compact" : ""}`} style={{ height: g.height }}>
      <canvas ref={canvas} style={{ width: "100%", height: g.height }} />
      {!compact && <ThresholdHandle height={g.height} box={box} />}
    </div>
  );
}

function ThresholdHandle({ height, box }: { height: number; box: React.RefObject<HTMLDivElement | null> }) {
  const manualDb = usePrefs((s) => s.recordThresholdDb);
  const inUse = usePrefs((s) => thresholdInUse(s));
  const phase = useRecord((s) => s.phase);
  const status = useRecord((s) => s.status);
  const drag = useRef<{ grab: number } | null>(null);
  if (!inUse || phase === "idle") return null;
  const db = manualDb ?? toDb(effectiveThreshold(null, status));
  const half = barHalfHeight(10 ** (db / 20), height, FULL.bar);
  const set = (v: number | null) => useRecord.getState().setThresholdDb(v);
  const yOf = (e: PointerEvent) => e.clientY - (box.current?.getBoundingClientRect().top ?? 0);

  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const y = yOf(e);
    const fromLine = Math.abs(Math.abs(y - height / 2) - half);
    const onHandle = (e.target as Element).closest?.(".threshold-handle");
    if (!onHandle && fromLine > 8) return;
    drag.current = { grab: Math.abs(y - height / 2) - half };
    e.currentTarget.setPointerCapture?.(e.pointerId);
    e.preventDefault();
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current) return;
    set(dragThresholdDb(yOf(e), height, drag.current.grab));
  };
  const onUp = () => {
    drag.current = null;
  };
  const onKey = (e: KeyboardEvent) => {
    const step = e.shiftKey ? 6 : 1;
    if (e.key === "ArrowUp") set(Math.round(db) + step);
    else if (e.key === "ArrowDown") set(Math.round(db) - step);
    else if (e.key === "Backspace" || e.key === "Delete") set(null);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  const label = manualDb !== null ? `${dbText(db)} dB` : `Auto ${dbText(db)} dB`;
  return (
    <div className="threshold-area" onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp} onPointerCancel={onUp}>
      <div
        className={`threshold-handle${manualDb !== null ? " manual" : ""}`}
        role="slider"
        tabIndex={0}
        aria-label="Level that starts a take"
        aria-valuemin={-60}
        aria-valuemax={-6}
        aria-valuenow={Math.round(db)}
        aria-valuetext={label}
        title={
          manualDb !== null
            ? "A sound louder than this starts a take. Double-click to follow the noise floor again."
            : "A sound louder than this starts a take. It follows the source's noise floor; drag the line to set it yourself."
        }
        style={{ top: Math.max(0, Math.min(height - 18, height / 2 - half - 9)) }}
        onKeyDown={onKey}
        onDoubleClick={() => set(null)}
      >
        {label}
      </div>
    </div>
  );
}
