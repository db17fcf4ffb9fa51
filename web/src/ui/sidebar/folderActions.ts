// What the sidebar's folder rows do: the source and folder menus, excluding a folder,
// including it again and removing a source.

import { api } from "../../api/commands";
import type { Source, SubDir } from "../../api/types";
import { revealInFolder } from "../../host/desktop";
import { useBrowser, type View } from "../../stores/browser";
import { useConfirm } from "../../stores/dialogs";
import { anyOpenInside, folderKey, useLibrary } from "../../stores/library";
import type { MenuItem } from "../../stores/menu";
import { toast, toastError } from "../../stores/toasts";
import { grouped } from "../format";

export const parentDir = (dir: string) => (dir.includes("/") ? dir.slice(0, dir.lastIndexOf("/")) : "");
export const lastSegment = (dir: string) => dir.slice(dir.lastIndexOf("/") + 1);

// Where the list goes once (sourceId, dir) is excluded: to its parent when the list shows
// that folder or one below it; null when the list can stay and only refreshes.
export function viewAfterExclude(view: View, sourceId: number, dir: string): View | null {
  if (view.type !== "folder" || view.sourceId !== sourceId) return null;
  if (view.dir !== dir && !view.dir.startsWith(dir + "/")) return null;
  return { type: "folder", sourceId, dir: parentDir(dir) };
}

export function excludeConfirmText(count: number): string {
  const leaves = count === 1 ? "sample leaves" : "samples leave";
  return `Its ${grouped(count)} ${leaves} your library, along with any favorites, tags and places in collections. The files stay where they are, and Brimloft Rururazer skips this folder until you include it again.`;
}

export async function excludeFolder(source: Source, folder: SubDir): Promise<void> {
  if (!(await useLibrary.getState().setExcluded(source.id, folder.dir, true))) return;
  const browser = useBrowser.getState();
  const next = viewAfterExclude(browser.view, source.id, folder.dir);
  if (next) browser.setView(next);
  else browser.refresh();
  toast(`“${folder.name}” is excluded. Right-click “${source.name}” to include it again.`, "info");
}

export function askExclude(source: Source, folder: SubDir): void {
  useConfirm.getState().ask({
    title: `Exclude “${folder.name}”?`,
    body: excludeConfirmText(folder.count),
    confirm: "Exclude",
    danger: true,
    onConfirm: () => void excludeFolder(source, folder),
  });
}

export async function includeFolder(sourceId: number, dir: string): Promise<void> {
  if (await useLibrary.getState().setExcluded(sourceId, dir, false)) toast(`Indexing “${lastSegment(dir)}” again`, "info");
}

export async function removeSource(source: Source): Promise<void> {
  try {
    await api.removeSource(source.id);
  } catch (e) {
    toastError(e);
    return;
  }
  await useLibrary.getState().refresh();
  const browser = useBrowser.getState();
  if (browser.view.type === "folder" && browser.view.sourceId === source.id) browser.setView({ type: "all" });
  else browser.refresh();
}

function reveal(path: string): void {
  revealInFolder(path).catch(toastError);
}

// "Collapse subfolders", shown only for a folder with subfolders and usable only while
// a folder inside it is open.
function collapseEntry(sourceId: number, dir: string): MenuItem {
  const lib = useLibrary.getState();
  return {
    label: "Collapse subfolders",
    disabled: !anyOpenInside(lib.expanded, sourceId, dir),
    onSelect: () => useLibrary.getState().collapseAll(sourceId, dir),
  };
}

export function sourceMenu(source: Source): MenuItem[] {
  const lib = useLibrary.getState();
  const items: MenuItem[] = [
    { label: "Rescan", onSelect: () => void useLibrary.getState().rescan(source.id) },
    { label: "Show in folder", onSelect: () => reveal(source.path) },
  ];
  if ((lib.dirs[folderKey(source.id, "")]?.length ?? 0) > 0) items.push(collapseEntry(source.id, ""));
  if (source.excluded.length > 0)
    items.push({
      label: "Include excluded folder",
      submenu: source.excluded.map((dir) => ({ label: dir, onSelect: () => void includeFolder(source.id, dir) })),
    });
  items.push("separator", { label: "Remove from library", danger: true, onSelect: () => void removeSource(source) });
  return items;
}

export function folderMenu(source: Source, folder: SubDir): MenuItem[] {
  const items: MenuItem[] = [{ label: "Show in folder", onSelect: () => reveal(`${source.path}/${folder.dir}`) }];
  if (folder.hasChildren) items.push(collapseEntry(source.id, folder.dir));
  items.push("separator", { label: "Exclude from library", danger: true, onSelect: () => askExclude(source, folder) });
  return items;
}
