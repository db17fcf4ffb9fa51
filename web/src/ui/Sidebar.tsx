import { ChevronsDownUp, Clock, FileMusic, FolderPlus, Heart, Library, Plus, Sparkles } from "lucide-react";
import type { ReactNode } from "react";
import { sameView, useBrowser, type BrowseKind, type View } from "../stores/browser";
import { anyOpenWithChildren, useLibrary } from "../stores/library";
import { openMenuAt } from "../stores/menu";
import { usePrefs } from "../stores/prefs";
import "../styles/sidebar.css";
import { grouped } from "./format";
import { chooseFolders } from "./sidebar/chooseFolders";
import { collectionMenu, newCollectionPrompt } from "./sidebar/collectionActions";
import { FolderTree } from "./sidebar/FolderTree";
import { IndexStatus } from "./sidebar/IndexStatus";
import { Resizer } from "./sidebar/Resizer";
import { clampSidebarWidth } from "./sidebar/width";

export { chooseFolders, newCollectionPrompt };

function Row({ view, kind = "all", icon, label, count, accent }: { view: View; kind?: BrowseKind; icon: ReactNode; label: string; count?: number | null; accent?: boolean }) {
  const current = useBrowser((s) => sameView(s.view, view) && (view.type !== "all" || s.kind === kind));
  return (
    <button type="button" className={`sidebar-row${current ? " current" : ""}`} onClick={() => useBrowser.getState().setView(view, kind)}>
      {icon}
      <span className="label">{label}</span>
      {count !== null && count !== undefined && <span className={`count${accent ? " accent" : ""}`}>{grouped(count)}</span>}
    </button>
  );
}

function FoldersHeading() {
  const collapsible = useLibrary((s) => anyOpenWithChildren(s.expanded, s.dirs));
  return (
    <div className="sidebar-heading">
      <h3>Folders</h3>
      {collapsible && (
        <button
          type="button"
          className="icon-button"
          aria-label="Collapse all folders"
          title="Collapse all folders"
          onClick={() => useLibrary.getState().collapseAll()}
        >
          <ChevronsDownUp size={13} />
        </button>
      )}
    </div>
  );
}

export function Sidebar() {
  const width = usePrefs((s) => s.sidebarWidth);
  const stats = useLibrary((s) => s.stats);
  const collections = useLibrary((s) => s.collections);
  const midiShown = useBrowser((s) => s.kind === "midi" && s.view.type === "all");
  return (
    <nav className="sidebar" style={{ width: clampSidebarWidth(width) }} aria-label="Library">
      <div className="sidebar-scroll">
        <h3>Library</h3>
        <Row view={{ type: "all" }} icon={<Library size={15} />} label="All samples" count={stats?.total} />
        <Row view={{ type: "favorites" }} icon={<Heart size={15} />} label="Favorites" count={stats?.favorites} />
        <Row view={{ type: "recent-played" }} icon={<Clock size={15} />} label="Recently played" />
        <Row
          view={{ type: "recent-added" }}
          icon={<Sparkles size={15} />}
          label="Recently added"
          count={stats?.recentlyAdded ? stats.recentlyAdded : null}
          accent
        />
        {(!!stats?.midi || midiShown) && <Row view={{ type: "all" }} kind="midi" icon={<FileMusic size={15} />} label="MIDI files" count={stats?.midi} />}
        <h3>Collections</h3>
        {collections.map((c) => (
          <div
            key={c.id}
            data-collection-id={c.id}
            data-collection-name={c.name}
            onContextMenu={(e) => {
              e.preventDefault();
              openMenuAt(e.clientX, e.clientY, () => collectionMenu(c));
            }}
          >
            <Row view={{ type: "collection", id: c.id }} icon={<span className="dot" style={{ background: c.color }} />} label={c.name} count={c.count} />
          </div>
        ))}
        <button type="button" className="sidebar-row" onClick={() => newCollectionPrompt()}>
          <Plus size={15} />
          <span className="label">New collection…</span>
        </button>
        <FoldersHeading />
        <FolderTree />
        <button type="button" className="sidebar-row" onClick={() => void chooseFolders()}>
          <FolderPlus size={15} />
          <span className="label">Add folder…</span>
        </button>
      </div>
      <IndexStatus />
      <Resizer />
    </nav>
  );
}
