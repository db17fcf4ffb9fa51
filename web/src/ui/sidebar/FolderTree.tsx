import { ChevronDown, ChevronRight, Folder, Unplug } from "lucide-react";
import type { MouseEvent } from "react";
import type { Source, SubDir } from "../../api/types";
import { sameView, useBrowser, type View } from "../../stores/browser";
import { folderKey, useLibrary } from "../../stores/library";
import { openMenuAt } from "../../stores/menu";
import type { MenuItem } from "../../stores/menu";
import { grouped } from "../format";
import { folderMenu, sourceMenu } from "./folderActions";

const ARROW_WIDTH = 12;
const ARROW_TIP = "Alt-click to close everything inside too";

// The arrow is placed by its centre, so that it sits in the indent before the name.
function Arrow({ name, open, centre, onToggle }: { name: string; open: boolean; centre: number; onToggle: (closeInside: boolean) => void }) {
  return (
    <button
      type="button"
      className="tree-arrow"
      style={{ left: centre - ARROW_WIDTH / 2, width: ARROW_WIDTH }}
      aria-label={`${open ? "Collapse" : "Expand"} ${name}`}
      aria-expanded={open}
      title={ARROW_TIP}
      onClick={(e) => onToggle(e.altKey)}
    >
      {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
    </button>
  );
}

const menuAt = (build: () => MenuItem[]) => (e: MouseEvent) => {
  e.preventDefault();
  openMenuAt(e.clientX, e.clientY, build);
};

// A click shows the folder, and opens it when it has subfolders and is closed.
function show(view: View, canOpen: boolean, open: boolean, sourceId: number, dir: string): void {
  useBrowser.getState().setView(view);
  if (canOpen && !open) useLibrary.getState().toggleExpanded(sourceId, dir);
}

function FolderNode({ source, folder, depth }: { source: Source; folder: SubDir; depth: number }) {
  const key = folderKey(source.id, folder.dir);
  const open = useLibrary((s) => s.expanded[key] === true);
  const children = useLibrary((s) => s.dirs[key]);
  const view: View = { type: "folder", sourceId: source.id, dir: folder.dir };
  const current = useBrowser((s) => sameView(s.view, view));
  return (
    <>
      <div className="tree-item">
        {folder.hasChildren && (
          <Arrow
            name={folder.name}
            open={open}
            centre={6 + 14 * depth}
            onToggle={(inside) => useLibrary.getState().toggleExpanded(source.id, folder.dir, inside)}
          />
        )}
        <button
          type="button"
          className={`sidebar-row tree-row${current ? " current" : ""}`}
          style={{ paddingLeft: 14 + 14 * depth }}
          onClick={() => show(view, folder.hasChildren, open, source.id, folder.dir)}
          onContextMenu={menuAt(() => folderMenu(source, folder))}
        >
          <span className="label">{folder.name}</span>
          <span className="count">{grouped(folder.count)}</span>
        </button>
      </div>
      {open && children?.map((d) => <FolderNode key={d.dir} source={source} folder={d} depth={depth + 1} />)}
    </>
  );
}

function SourceNode({ source }: { source: Source }) {
  const key = folderKey(source.id, "");
  const open = useLibrary((s) => s.expanded[key] === true);
  const children = useLibrary((s) => s.dirs[key]);
  const hasChildren = (children?.length ?? 0) > 0;
  const view: View = { type: "folder", sourceId: source.id, dir: "" };
  const current = useBrowser((s) => sameView(s.view, view));
  return (
    <>
      <div className="tree-item">
        {hasChildren && (
          <Arrow name={source.name} open={open} centre={6} onToggle={(inside) => useLibrary.getState().toggleExpanded(source.id, "", inside)} />
        )}
        <button
          type="button"
          className={`sidebar-row tree-row${current ? " current" : ""}${source.online ? "" : " offline"}`}
          style={{ paddingLeft: 12 }}
          title={source.path}
          onClick={() => show(view, hasChildren, open, source.id, "")}
          onContextMenu={menuAt(() => sourceMenu(source))}
        >
          {source.online ? <Folder size={15} /> : <Unplug size={15} />}
          <span className="label">{source.name}</span>
          <span className="count">{grouped(source.count)}</span>
        </button>
      </div>
      {open && children?.map((d) => <FolderNode key={d.dir} source={source} folder={d} depth={1} />)}
    </>
  );
}

export function FolderTree() {
  const sources = useLibrary((s) => s.sources);
  return (
    <>
      {sources.map((s) => (
        <SourceNode key={s.id} source={s} />
      ))}
    </>
  );
}
