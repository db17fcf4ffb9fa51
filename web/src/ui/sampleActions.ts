// What a row does when it is right-clicked or dragged.

import type { Sample } from "../api/types";
import { revealInFolder } from "../host/desktop";
import { useBrowser } from "../stores/browser";
import { dragSample } from "../stores/drag";
import { openMenuAt } from "../stores/menu";
import { toastError } from "../stores/toasts";
import { keyMenu, tempoMenu } from "./sampleMenus";

export function dragRow(row: Sample): Promise<void> {
  if (row.online === false) return Promise.resolve();
  return dragSample(row);
}

// The part of the sample menu this page has so far.
export function sampleContextMenu(x: number, y: number, row: Sample): void {
  openMenuAt(x, y, () => [
    {
      label: row.favorite ? "Remove from favorites" : "Add to favorites",
      onSelect: () => void useBrowser.getState().toggleFavorite(row),
    },
    "separator",
    { label: "Key", submenu: keyMenu([row.id], [row]) },
    { label: "Tempo", submenu: tempoMenu([row.id], [row]) },
    "separator",
    { label: "Show in folder", onSelect: () => revealInFolder(row.path).catch((e) => toastError(e)) },
  ]);
}
