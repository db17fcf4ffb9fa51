// "Play next": when a sample ends, the next connected row of the list plays.

import { useBrowser } from "./browser";
import { usePlayer } from "./player";
import { usePrefs } from "./prefs";
import { useView } from "./view";

export const PLAY_NEXT_LIMIT = 200;

export async function playNextAfter(id: number | null | undefined): Promise<void> {
  if (!usePrefs.getState().playNext || id === null || id === undefined) return;
  if (usePlayer.getState().id !== id) return;
  // On the sound map the Similar sounds list decides; that view is not part of this page yet.
  if (useView.getState().view === "map" && !useView.getState().mini) return;
  const b = useBrowser.getState();
  if (!b.selected || b.selected.id !== id || b.selectedIndex < 0 || b.total === null) return;
  const start = b.selectedIndex;
  for (let i = start + 1; i <= start + PLAY_NEXT_LIMIT && i < (useBrowser.getState().total ?? 0); i++) {
    const row = await useBrowser.getState().loadRow(i);
    const now = useBrowser.getState();
    if (now.selected?.id !== id || usePlayer.getState().id !== id) return;
    if (!row) return;
    if (row.online !== false) {
      now.selectRow(row, i, { play: true });
      return;
    }
  }
}
