// What a row does when it is right-clicked or dragged: the sample menu, the picked rows'
// menu and the actions behind them.

import type { Sample } from "../api/types";
import { revealInFolder } from "../host/desktop";
import { DRUM_ROLES } from "../music/keys";
import { rowsForAction, useBrowser } from "../stores/browser";
import { dragSample } from "../stores/drag";
import { openMenuAt, type MenuItem } from "../stores/menu";
import { usePlayer } from "../stores/player";
import { isUnsaved, useTakes } from "../stores/takes";
import { setKitSample } from "../stores/midi";
import { toast, toastError } from "../stores/toasts";
import { useView } from "../stores/view";
import { useSimilar } from "./map/similarStore";
import { grouped } from "./format";
import { renamePicked, useRename } from "./rename/renameStore";
import { collectionMenu, copyText, keyMenu, removeFromCollection, shownCollection, tempoMenu } from "./sampleMenus";
import { favoritePicked } from "./SelectionBar";

export function dragRow(row: Sample): Promise<void> {
  if (row.online === false) return Promise.resolve();
  return dragSample(row);
}

export function drumMenu(row: Sample): MenuItem[] {
  return DRUM_ROLES.map(({ role, name }) => ({
    label: name,
    onSelect: async () => {
      if ((await setKitSample(role, row.id)) !== null) toast(`${row.name} plays the ${name.toLowerCase()} in MIDI files`, "info");
    },
  }));
}

// Opens the map with the Similar sounds of the row.
export function findSimilar(row: Sample): void {
  if (row.kind === "midi") {
    toast("Not for MIDI files yet", "info");
    return;
  }
  const view = useView.getState();
  if (view.mini) view.setMini(false);
  view.setView("map");
  // An unsaved take is not in the library's analysis: it is compared as a file.
  if (isUnsaved(row)) useSimilar.getState().fromFile(row.path, "Unsaved take");
  else useSimilar.getState().find(row);
}

export function sampleMenu(row: Sample, index: number): MenuItem[] {
  const player = usePlayer.getState();
  const playing = player.id === row.id && player.status === "playing";
  const collection = shownCollection();
  const items: MenuItem[] = [
    {
      label: playing ? "Pause" : "Play",
      hint: "Space",
      onSelect: () => {
        useBrowser.getState().selectRow(row, index, { play: false });
        usePlayer.getState().toggle(row);
      },
    },
    { label: row.favorite ? "Remove from favorites" : "Add to favorites", hint: "F", onSelect: () => void useBrowser.getState().toggleFavorite(row) },
    { label: "Find Similar", hint: "G", disabled: row.kind === "midi", onSelect: () => findSimilar(row) },
  ];
  if (row.kind === "oneshot") items.push({ label: "Use for MIDI drums", submenu: drumMenu(row) });
  items.push(
    { label: "Add to collection", submenu: collectionMenu([row.id]) },
    "separator",
    { label: "Key", submenu: keyMenu([row.id], [row]) },
    { label: "Tempo", submenu: tempoMenu([row.id], [row]) },
    { label: "Rename…", hint: "CtrlR", onSelect: () => void useRename.getState().open([row]) },
  );
  if (collection !== null) items.push({ label: "Remove from this collection", hint: "⌫", onSelect: () => void removeFromCollection(collection, [row.id]) });
  if (isUnsaved(row))
    items.push(
      "separator",
      { label: "Save", onSelect: () => void useTakes.getState().save(row.id) },
      { label: "Move this take to the Trash", danger: true, onSelect: () => useTakes.getState().remove([row.id]) },
    );
  items.push(
    "separator",
    { label: "Show in folder", hint: "Ctrl⇧R", onSelect: () => revealInFolder(row.path).catch((e) => toastError(e)) },
    { label: "Copy path", onSelect: () => void copyText(row.path, "Path") },
  );
  return items;
}

export function sampleContextMenu(x: number, y: number, row: Sample, index = useBrowser.getState().selectedIndex): void {
  openMenuAt(x, y, () => sampleMenu(row, index));
}

export function selectionMenu(): MenuItem[] {
  const ids = rowsForAction();
  const collection = shownCollection();
  const items: MenuItem[] = [
    { label: "Key", submenu: keyMenu(ids, null) },
    { label: "Tempo", submenu: tempoMenu(ids, null) },
    { label: ids.length === 1 ? "Rename 1 file…" : `Rename ${grouped(ids.length)} files…`, hint: "CtrlR", onSelect: () => void renamePicked() },
    "separator",
    { label: "Add to favorites", onSelect: () => void favoritePicked() },
    { label: "Add to collection", submenu: collectionMenu(ids) },
  ];
  if (collection !== null) items.push({ label: "Remove from this collection", hint: "⌫", onSelect: () => void removeFromCollection(collection, ids) });
  items.push("separator", { label: "Clear selection", hint: "Esc", onSelect: () => useBrowser.getState().clearPicked() });
  return items;
}
