import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import { positionOf, usePlayer, type PlayerFields } from "../../stores/player";
import { usePixelRatio } from "../pixelRatio";
import { onPlayingFrame } from "./frames";
import { prepareCanvas, themeColours, type Colours } from "./paint";

export type Paint = (ctx: CanvasRenderingContext2D, width: number, height: number, colours: Colours) => void;

// Where the given sample's preview is, in seconds of the file, or null when it does not preview.
export function previewPosition(id: number, player: PlayerFields = usePlayer.getState()): number | null {
  if (player.id !== id || player.status === "idle") return null;
  return positionOf(player);
}

// Paints a canvas that fills its parent, at the pixel ratio: after every render, on
// resizes, on player changes that concern `sampleId`, and on every animation frame while
// that sample previews. The paint function is read from a ref, so painting never renders.
export function useDrawing(canvasRef: RefObject<HTMLCanvasElement | null>, paint: Paint, sampleId: number | null): () => void {
  const paintRef = useRef(paint);
  paintRef.current = paint;
  const size = useRef({ w: 0, h: 0 });
  const redrawRef = useRef(() => {});
  redrawRef.current = () => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const ctx = prepareCanvas(canvas, size.current.w, size.current.h, usePixelRatio.getState().ratio);
    if (ctx) paintRef.current(ctx, size.current.w, size.current.h, themeColours(canvas));
  };
  const redraw = () => redrawRef.current();

  useLayoutEffect(() => redrawRef.current());

  useEffect(() => {
    const canvas = canvasRef.current;
    const box = canvas?.parentElement;
    if (!canvas || !box) return;
    const measure = () => {
      size.current = { w: box.clientWidth, h: box.clientHeight };
      redrawRef.current();
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(box);
    return () => ro.disconnect();
  }, [canvasRef]);

  useEffect(() => {
    const stopRatio = usePixelRatio.subscribe(() => redrawRef.current());
    const stopPlayer = usePlayer.subscribe((s, old) => {
      if (sampleId !== null && (s.id === sampleId || old.id === sampleId)) redrawRef.current();
    });
    const stopFrames = onPlayingFrame(() => {
      if (sampleId !== null && usePlayer.getState().id === sampleId) redrawRef.current();
    });
    return () => {
      stopRatio();
      stopPlayer();
      stopFrames();
    };
  }, [sampleId]);

  return redraw;
}
