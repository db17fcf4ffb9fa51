// Ticks for the folders inside one library folder: unticked ones are left out.

import { useEffect, useState } from "react";
import { api } from "../../api/commands";
import type { Source } from "../../api/types";
import { useBrowser } from "../../stores/browser";
import { useLibrary } from "../../stores/library";
import { TreeRow } from "../AddFoldersDialog";
import { Dialog } from "../Dialog";
import { exclusionsOf, isBelow, toggleTick, treeKey } from "../folderTree";
import { viewAfterExclude } from "../sidebar/folderActions";

// What saving changes: folders newly left out, and folders taken in again (except
// those inside a folder newly left out).
export function exclusionChanges(had: string[], now: string[]): { exclude: string[]; include: string[] } {
  const exclude = now.filter((d) => !had.includes(d));
  const key = (d: string) => treeKey(0, d);
  const include = had.filter((d) => !now.includes(d) && !exclude.some((x) => isBelow(key(d), key(x))));
  return { exclude, include };
}

export function ExcludeFoldersDialog({ source, onClose }: { source: Source; onClose: () => void }) {
  const [unticked, setUnticked] = useState<Set<string>>(() => new Set(source.excluded.map((d) => treeKey(0, d))));
  const [children, setChildren] = useState<{ name: string; hasChildren: boolean }[] | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    api.listSubfolders(source.path).then(setChildren, () => setChildren([]));
  }, [source.path]);
  const { exclude, include } = exclusionChanges(source.excluded, exclusionsOf(0, unticked));
  const changed = exclude.length > 0 || include.length > 0;

  const save = async () => {
    if (!changed || saving) return;
    setSaving(true);
    const lib = useLibrary.getState();
    for (const d of exclude) if (!(await lib.setExcluded(source.id, d, true))) break;
    for (const d of include) if (!(await lib.setExcluded(source.id, d, false))) break;
    const browser = useBrowser.getState();
    const next = exclude.map((d) => viewAfterExclude(browser.view, source.id, d)).find((v) => v !== null) ?? null;
    if (next) browser.setView(next);
    else browser.refresh();
    onClose();
  };

  return (
    <Dialog title={`Exclude folders in ${source.name}`} width={520} onClose={saving ? null : onClose} onSubmit={() => void save()}>
      <p className="dialog-subtitle">Folders in “{source.name}”</p>
      <p>Untick any folders you'd rather leave out. Brimloft Rururazer skips them, and everything inside them, until you tick them again.</p>
      <div className="tick-tree">
        {children === null ? (
          <p className="settings-hint">Reading folders…</p>
        ) : children.length === 0 && source.excluded.length === 0 ? (
          <p className="settings-hint">There are no folders inside this one.</p>
        ) : (
          <TreeRow root={0} rootPath={source.path} rel="" name={source.name} depth={0} known={children} unticked={unticked} rootTick={false} onToggle={(k) => setUnticked((u) => toggleTick(k, u))} />
        )}
      </div>
      {exclude.length > 0 && (
        <p className="settings-hint">Samples in the folders you've unticked leave your library, along with their favorites, tags and places in collections. The files stay where they are.</p>
      )}
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={saving} onClick={onClose}>
          Cancel
        </button>
        <button type="submit" className="button primary" disabled={!changed || saving}>
          Save
        </button>
      </div>
    </Dialog>
  );
}
