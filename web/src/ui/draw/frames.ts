// One animation-frame loop for every drawing, running only while a sample plays. Drawings
// subscribe here and paint from the player's state directly, outside React's rendering.

import { usePlayer } from "../../stores/player";

type Frame = () => void;
const frames = new Set<Frame>();
let handle = 0;

const playing = () => usePlayer.getState().status === "playing";

function tick(): void {
  handle = 0;
  for (const f of frames) f();
  if (playing() && frames.size) handle = requestAnimationFrame(tick);
}

function start(): void {
  if (!handle && frames.size && typeof requestAnimationFrame === "function") handle = requestAnimationFrame(tick);
}

usePlayer.subscribe((s, old) => {
  if (s.status === "playing" && old.status !== "playing") start();
});

export function onPlayingFrame(frame: Frame): () => void {
  frames.add(frame);
  if (playing()) start();
  return () => {
    frames.delete(frame);
  };
}
