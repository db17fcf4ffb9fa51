// The map's dots, drawn into a canvas a margin larger than the view (or holding the
// whole map) and kept while only the view's centre moves: a pan moves the picture
// instead of drawing every dot again (a library of 100,000 takes far longer than a frame
// to draw). While the zoom keeps changing the kept picture is scaled, and the dots are
// drawn again once it has rested for SETTLE_MS.

import type { SoundMap } from "./mapData";
import { toScreen, type Geometry, type Transform } from "./mapData";

// Of the view's width and height, on each side.
const MARGIN = 0.25;
export const SETTLE_MS = 150;

export interface PointStyle {
  dark: boolean;
  wave: string;
  accentWave: string;
}

export class PointLayer {
  private canvas: HTMLCanvasElement | null = null;
  private glow: HTMLCanvasElement | null = null;
  private key: unknown[] = [];
  // The map position at the middle of the kept picture, its size, and whether it holds
  // the whole map (then any pan only moves it).
  private cx = 0;
  private cy = 0;
  private cw = 0;
  private ch = 0;
  private whole = false;
  private zoom = 1;
  private scaleX = 1;
  // The view's zoom at the last draw, and when it last changed.
  private viewZoom = 1;
  private zoomedAt = -Infinity;

  // Draws the dots onto `ctx` (whose transform is the pixel ratio) for the view; true when
  // it drew a scaled picture for a zoom still changing, to be drawn again after SETTLE_MS.
  draw(ctx: CanvasRenderingContext2D, w: number, h: number, ratio: number, data: SoundMap, matches: Uint8Array | null, view: Transform, g: Geometry, style: PointStyle, now: number): boolean {
    const key = [data, matches, w, h, ratio, style.dark, style.wave, style.accentWave];
    const fresh = this.canvas !== null && key.every((k, i) => k === this.key[i]);
    if (view.zoom !== this.viewZoom) {
      this.viewZoom = view.zoom;
      this.zoomedAt = now;
    }
    const zooming = fresh && view.zoom !== this.zoom && now - this.zoomedAt < SETTLE_MS;
    if (zooming) {
      const k = g.scaleX / this.scaleX;
      const left = w / 2 - (this.cw / 2) * k + (this.cx - view.cx) * g.scaleX;
      const top = h / 2 - (this.ch / 2) * k + (this.cy - view.cy) * g.scaleY;
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.globalAlpha = 1;
      ctx.drawImage(this.canvas!, left * ratio, top * ratio, this.cw * k * ratio, this.ch * k * ratio);
      ctx.restore();
      return true;
    }
    const inside = this.whole || (Math.abs((this.cx - view.cx) * g.scaleX) <= (this.cw - w) / 2 && Math.abs((this.cy - view.cy) * g.scaleY) <= (this.ch - h) / 2);
    if (!fresh || view.zoom !== this.zoom || !inside) {
      this.key = key;
      this.zoom = view.zoom;
      this.scaleX = g.scaleX;
      // The whole map while it is not much larger than the view, else the view and a margin.
      const reach = 3.4 * g.r + 2;
      const mapW = Math.ceil(g.scaleX + 2 * reach);
      const mapH = Math.ceil(g.scaleY + 2 * reach);
      const viewW = w + 2 * Math.ceil(w * MARGIN);
      const viewH = h + 2 * Math.ceil(h * MARGIN);
      this.whole = mapW * mapH <= viewW * viewH;
      [this.cx, this.cy, this.cw, this.ch] = this.whole ? [0.5, 0.5, mapW, mapH] : [view.cx, view.cy, viewW, viewH];
      this.render(this.cw, this.ch, ratio, data, matches, g, style);
    }
    // Whole device pixels, so the picture stays as sharp as when it was drawn.
    const dx = Math.round((w / 2 - this.cw / 2 + (this.cx - view.cx) * g.scaleX) * ratio);
    const dy = Math.round((h / 2 - this.ch / 2 + (this.cy - view.cy) * g.scaleY) * ratio);
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.drawImage(this.canvas!, dx, dy);
    ctx.restore();
    return false;
  }

  private render(w: number, h: number, ratio: number, data: SoundMap, matches: Uint8Array | null, g: Geometry, style: PointStyle): void {
    const c = (this.canvas ??= document.createElement("canvas"));
    c.width = Math.round(w * ratio);
    c.height = Math.round(h * ratio);
    const ctx = c.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    const centre = { zoom: 1, cx: this.cx, cy: this.cy };
    const r = g.r;
    const dim = new Path2D();
    const core = new Path2D();
    const inner = new Path2D();
    const outer = new Path2D();
    const reach = 3.4 * r;
    // The glow is drawn at half resolution and soft: of dots that fall on the same pixel
    // there, one glows (a dense part of a large map has thousands that would).
    const gw = Math.max(1, Math.round((w * ratio) / 2));
    const glowing = new Uint8Array(gw * Math.max(1, Math.round((h * ratio) / 2)));
    for (let i = 0; i < data.count; i++) {
      const [px, py] = toScreen(w, h, centre, g, data.x[i], data.y[i]);
      if (px < -reach || py < -reach || px > w + reach || py > h + reach) continue;
      if (matches && !matches[i]) {
        dim.moveTo(px + 0.8 * r, py);
        dim.arc(px, py, 0.8 * r, 0, Math.PI * 2);
      } else {
        core.moveTo(px + r, py);
        core.arc(px, py, r, 0, Math.PI * 2);
        const gx = Math.floor((px * ratio) / 2);
        const gy = Math.floor((py * ratio) / 2);
        if (gx >= 0 && gy >= 0 && gx < gw) {
          const cell = gy * gw + gx;
          if (cell < glowing.length) {
            if (glowing[cell]) continue;
            glowing[cell] = 1;
          }
        }
        inner.moveTo(px + 2 * r, py);
        inner.arc(px, py, 2 * r, 0, Math.PI * 2);
        outer.moveTo(px + reach, py);
        outer.arc(px, py, reach, 0, Math.PI * 2);
      }
    }
    ctx.globalAlpha = style.dark ? 0.35 : 0.45;
    ctx.fillStyle = style.wave;
    ctx.fill(dim);
    // The glow, at half resolution.
    const gl = (this.glow ??= document.createElement("canvas"));
    gl.width = Math.max(1, Math.round((w * ratio) / 2));
    gl.height = Math.max(1, Math.round((h * ratio) / 2));
    const gctx = gl.getContext("2d");
    if (gctx) {
      gctx.setTransform(ratio / 2, 0, 0, ratio / 2, 0, 0);
      gctx.clearRect(0, 0, w, h);
      gctx.globalCompositeOperation = style.dark ? "lighter" : "source-over";
      gctx.fillStyle = style.accentWave;
      gctx.globalAlpha = style.dark ? 0.07 : 0.06;
      gctx.fill(outer);
      gctx.globalAlpha = style.dark ? 0.13 : 0.1;
      gctx.fill(inner);
      ctx.globalAlpha = 1;
      ctx.drawImage(gl, 0, 0, w, h);
    }
    ctx.globalAlpha = 0.95;
    ctx.fillStyle = style.accentWave;
    ctx.fill(core);
  }
}
