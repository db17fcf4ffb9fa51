// The map of the library: every analysed sample a dot, similar ones close together.

import { Maximize, Minus, Plus } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { Sample } from "../../api/types";
import { useTheme } from "../../appearance/apply";
import { useBrowser } from "../../stores/browser";
import { usePlayer } from "../../stores/player";
import { grouped } from "../format";
import { usePixelRatio } from "../pixelRatio";
import { DEFAULT_VIEW, geometry, hitTest, layoutOf, toScreen, zoomAbout, type Transform } from "./mapData";
import { useMap } from "./mapStore";
import { PointLayer, SETTLE_MS } from "./pointLayer";
import { cachedSample, fetchSample } from "./sampleCache";
import { useSimilar } from "./similarStore";

type Gesture = { kind: "pan" | "pending" | "audition"; x: number; y: number; view: Transform; point: number; last: number };

export function SoundMapCanvas() {
  const box = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const layer = useRef<PointLayer | null>(null);
  const settle = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [settled, setSettled] = useState(0);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const [view, setView] = useState<Transform>(DEFAULT_VIEW);
  const [hover, setHover] = useState(-1);
  const [label, setLabel] = useState<{ row: Sample; point: number } | null>(null);
  const [panning, setPanning] = useState(false);
  const gesture = useRef<Gesture | null>(null);
  const data = useMap((s) => s.data);
  const matches = useMap((s) => s.matches);
  const target = useSimilar((s) => s.target);
  const items = useSimilar((s) => s.items);
  const active = useSimilar((s) => s.index);
  const playerId = usePlayer((s) => (s.status === "idle" ? null : s.id));
  const playing = usePlayer((s) => s.status === "playing");
  const palette = useTheme((s) => s.palette);
  const theme = useTheme((s) => s.theme);
  const ratio = usePixelRatio((s) => s.ratio);
  const [tick, setTick] = useState(0);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // A new layout (not only a new library generation) starts from the default view.
  const layout = data ? layoutOf(data.key) : null;
  useEffect(() => setView(DEFAULT_VIEW), [layout]);

  // The target comes back into view when it sits near an edge.
  const targetPoint = target?.kind === "sample" && data ? (data.index.get(target.row.id) ?? -1) : -1;
  useEffect(() => {
    if (!data || targetPoint < 0 || !size.w) return;
    const g = geometry(size.w, size.h, data.count, view);
    const [px, py] = toScreen(size.w, size.h, view, g, data.x[targetPoint], data.y[targetPoint]);
    if (px < 40 || py < 40 || px > size.w - 40 || py > size.h - 40) setView((v) => ({ ...v, cx: data.x[targetPoint], cy: data.y[targetPoint] }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [targetPoint, data?.key]);

  // Drawing, coalesced to one pass per frame.
  useEffect(() => {
    const id = requestAnimationFrame(() => {
      const c = canvas.current;
      if (!c || !size.w || !size.h) return;
      const { w, h } = size;
      const pw = Math.round(w * ratio);
      const ph = Math.round(h * ratio);
      if (c.width !== pw || c.height !== ph) {
        c.width = pw;
        c.height = ph;
      }
      const ctx = c.getContext("2d");
      if (!ctx) return;
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, w, h);
      if (!data) return;
      const g = geometry(w, h, data.count, view);
      const r = g.r;
      const at = (i: number) => toScreen(w, h, view, g, data.x[i], data.y[i]);
      const style = { dark: theme === "dark", wave: palette.wave, accentWave: palette.accentWave };
      if ((layer.current ??= new PointLayer()).draw(ctx, w, h, ratio, data, matches, view, g, style, performance.now())) {
        // A zoom still changing got the kept picture scaled: the dots once it rests.
        if (settle.current) clearTimeout(settle.current);
        settle.current = setTimeout(() => setSettled((n) => n + 1), SETTLE_MS + 10);
      }
      ctx.globalAlpha = 1;
      const ring = (i: number, radius: number, width: number, colour: string) => {
        const [px, py] = at(i);
        ctx.beginPath();
        ctx.arc(px, py, radius, 0, Math.PI * 2);
        ctx.lineWidth = width;
        ctx.strokeStyle = colour;
        ctx.stroke();
      };
      const firstItems = items.slice(0, 8).map((it) => data.index.get(it.row.id) ?? -1);
      if (targetPoint >= 0) {
        const [tx, ty] = at(targetPoint);
        ctx.globalAlpha = 0.55;
        ctx.strokeStyle = palette.text;
        ctx.lineWidth = 1;
        ctx.beginPath();
        for (const i of firstItems) {
          if (i < 0) continue;
          const [px, py] = at(i);
          ctx.moveTo(tx, ty);
          ctx.lineTo(px, py);
        }
        ctx.stroke();
        ctx.globalAlpha = 1;
      }
      const activePoint = active >= 0 && items[active] ? (data.index.get(items[active].row.id) ?? -1) : -1;
      firstItems.forEach((i, n) => i >= 0 && ring(i, r + 2.2, n === active ? 2 : 1.5, palette.text));
      if (activePoint >= 0 && active >= 8) ring(activePoint, r + 2.2, 2, palette.text);
      const playerPoint = playerId !== null ? (data.index.get(playerId) ?? -1) : -1;
      if (playerPoint >= 0 && playerPoint !== targetPoint) ring(playerPoint, r + 3, 2, palette.accentWave);
      if (targetPoint >= 0) {
        const [tx, ty] = at(targetPoint);
        ctx.beginPath();
        ctx.arc(tx, ty, r + 4, 0, Math.PI * 2);
        ctx.fillStyle = palette.accentWave;
        ctx.fill();
        ctx.lineWidth = 2.5;
        ctx.strokeStyle = palette.text;
        ctx.stroke();
      }
      if (hover >= 0 && hover !== targetPoint) ring(hover, r + 2, 2, palette.text);
    });
    return () => cancelAnimationFrame(id);
  }, [data, matches, size, ratio, theme, palette, view, target, targetPoint, items, active, hover, playerId, tick, settled]);
  useEffect(() => () => void (settle.current && clearTimeout(settle.current)), []);

  // The hovered point's name, once its record is there.
  useEffect(() => {
    const setHovered = useMap.getState().setHovered;
    if (hover < 0 || !data) {
      setLabel(null);
      const t = setTimeout(() => setHovered(null), 140);
      return () => clearTimeout(t);
    }
    const id = data.ids[hover];
    let live = true;
    const show = (row: Sample) => {
      if (!live) return;
      setLabel({ row, point: hover });
      setHovered({ row, color: palette.accentWave });
    };
    const have = cachedSample(id);
    if (have) {
      show(have);
      return () => {
        live = false;
      };
    }
    const t = setTimeout(() => void fetchSample(id).then(show, () => {}), 60);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [hover, data, palette.accentWave]);

  const pointAt = (e: { clientX: number; clientY: number }) => {
    const rect = canvas.current!.getBoundingClientRect();
    const p = e.clientX - rect.left;
    const q = e.clientY - rect.top;
    return { p, q, i: hitTest(data, matches, size.w, size.h, view, p, q) };
  };

  const auditionNo = useRef(0);
  const audition = (i: number) => {
    if (!data) return;
    const n = ++auditionNo.current;
    void fetchSample(data.ids[i]).then(
      (row) => {
        if (n === auditionNo.current) void usePlayer.getState().play(row);
      },
      () => {},
    );
  };

  const onDown = (e: React.PointerEvent) => {
    if (e.button === 2 || !data) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const { i } = pointAt(e);
    const pan = e.button === 1 || e.altKey;
    gesture.current = { kind: pan ? "pan" : "pending", x: e.clientX, y: e.clientY, view, point: i, last: i };
    setPanning(pan);
  };

  const onMove = (e: React.PointerEvent) => {
    const gs = gesture.current;
    if (!gs) {
      setHover(pointAt(e).i);
      return;
    }
    const dx = e.clientX - gs.x;
    const dy = e.clientY - gs.y;
    if (gs.kind === "pan") {
      const g = geometry(size.w, size.h, data?.count ?? 0, gs.view);
      setView({ ...gs.view, cx: gs.view.cx - dx / g.scaleX, cy: gs.view.cy - dy / g.scaleY });
      return;
    }
    if (gs.kind === "pending" && Math.hypot(dx, dy) > 4) gs.kind = "audition";
    if (gs.kind === "audition") {
      const { i } = pointAt(e);
      setHover(i);
      if (i >= 0 && i !== gs.last) {
        gs.last = i;
        audition(i);
      }
    }
  };

  const onUp = () => {
    const gs = gesture.current;
    gesture.current = null;
    setPanning(false);
    setTick((t) => t + 1);
    if (!gs || !data) return;
    const choose = (i: number, play: boolean) =>
      void fetchSample(data.ids[i]).then(
        (row) => {
          useBrowser.getState().selectRow(row, -1, { play });
          useSimilar.getState().find(row);
        },
        () => {},
      );
    if (gs.kind === "pending" && gs.point >= 0) choose(gs.point, true);
    else if (gs.kind === "audition" && gs.last >= 0) choose(gs.last, false);
  };

  // The wheel pans, or zooms with Ctrl or Command; the page never scrolls with it.
  useEffect(() => {
    const c = canvas.current;
    if (!c) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const rect = c.getBoundingClientRect();
      setView((v) => {
        if (e.ctrlKey || e.metaKey) return zoomAbout(size.w, size.h, data?.count ?? 0, v, Math.exp(-0.01 * e.deltaY), e.clientX - rect.left, e.clientY - rect.top);
        const g = geometry(size.w, size.h, data?.count ?? 0, v);
        return { ...v, cx: v.cx + e.deltaX / g.scaleX, cy: v.cy + e.deltaY / g.scaleY };
      });
    };
    c.addEventListener("wheel", onWheel, { passive: false });
    return () => c.removeEventListener("wheel", onWheel);
  }, [size, data]);

  const zoomCentre = (factor: number) => setView((v) => zoomAbout(size.w, size.h, data?.count ?? 0, v, factor, size.w / 2, size.h / 2));

  let labelStyle: React.CSSProperties | null = null;
  if (label && data && label.point === hover && hover >= 0) {
    const g = geometry(size.w, size.h, data.count, view);
    const [px, py] = toScreen(size.w, size.h, view, g, data.x[hover], data.y[hover]);
    const top = Math.max(8, Math.min(size.h - 30, py - 10));
    labelStyle = px > size.w - 260 ? { top, right: size.w - px + 14 } : { top, left: px + 14 };
  }
  const hasData = data !== null && data.count > 0;
  const playingPoint = playing && playerId !== null && data ? (data.index.get(playerId) ?? -1) : -1;
  let pulse: React.CSSProperties | null = null;
  if (playingPoint >= 0 && data) {
    const g = geometry(size.w, size.h, data.count, view);
    const [px, py] = toScreen(size.w, size.h, view, g, data.x[playingPoint], data.y[playingPoint]);
    const d = 2 * (g.r + 4);
    pulse = { left: px - d / 2, top: py - d / 2, width: d, height: d };
  }

  return (
    <div className="map-canvas-box" ref={box}>
      <canvas
        ref={canvas}
        role="img"
        aria-label={hasData ? `Sound map of ${grouped(data.count)} sounds, arranged so similar ones sit together. Use the Similar sounds list to browse by keyboard.` : "Sound map"}
        style={{ cursor: panning ? "grabbing" : hover >= 0 ? "pointer" : "crosshair" }}
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={onUp}
        onPointerLeave={() => {
          if (!gesture.current) setHover(-1);
        }}
      />
      {labelStyle && label && (
        <div className="map-label" style={labelStyle}>
          {label.row.name}
        </div>
      )}
      {pulse && <div className="map-pulse" style={pulse} aria-hidden />}
      <div className="map-zoom" title="Scroll or Alt-drag to move around; ⌘-scroll or pinch to zoom">
        <button type="button" className="icon-button" aria-label="Zoom in" onClick={() => zoomCentre(1.6)}>
          <Plus size={16} />
        </button>
        <button type="button" className="icon-button" aria-label="Zoom out" onClick={() => zoomCentre(1 / 1.6)}>
          <Minus size={16} />
        </button>
        <button type="button" className="icon-button" aria-label="Fit map" title="Show the whole map" onClick={() => setView(DEFAULT_VIEW)}>
          <Maximize size={16} />
        </button>
      </div>
    </div>
  );
}
