// The takes list's own keys: walking, playing, saving, renaming and moving to the Trash.

import type { KeyboardEvent } from "react";
import type { Sample } from "../../api/types";
import { usePlayer } from "../../stores/player";
import { isUnsaved, useTakes } from "../../stores/takes";

// The list's own keys; returns whether the key was handled.
export function takesListKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">, shown: Sample[]): boolean {
  const r = useTakes.getState();
  const at = shown.findIndex((t) => t.id === r.selectedId);
  const take = at >= 0 ? shown[at] : null;
  const mod = e.ctrlKey || e.metaKey;
  if (e.altKey) return false;
  if (!mod && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
    if (!shown.length) return true;
    const to = at < 0 ? 0 : Math.max(0, Math.min(shown.length - 1, at + (e.key === "ArrowDown" ? 1 : -1)));
    r.select(shown[to].id);
    return true;
  }
  if (!take) return false;
  if (!mod && e.key === " ") usePlayer.getState().toggle(take);
  else if (!mod && e.key === "Enter") void usePlayer.getState().play(take, 0);
  else if (!mod && (e.key === "Backspace" || e.key === "Delete")) {
    const rest = shown.filter((t) => t.id !== take.id);
    r.remove([take.id]);
    if (rest.length) r.select(rest[Math.min(at, rest.length - 1)].id, { play: false });
  } else if (mod && !e.shiftKey && e.key.toLowerCase() === "s") {
    if (isUnsaved(take)) void r.save(take.id);
  } else if (!mod && e.key === "F2") r.setRenaming(take.id);
  else return false;
  return true;
}
