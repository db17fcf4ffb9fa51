import { Clock, FolderPlus, Heart, Library, Plus, Sparkles } from "lucide-react";
import type { ReactNode } from "react";
import type { Collection } from "../api/types";
import { api } from "../api/commands";
import { COLLECTION_COLORS, nextCollectionColor } from "../appearance/palette";
import { openFolderDialog } from "../host/desktop";
import { addFoldersFlow } from "../stores/addFolders";
import { sameView, useBrowser, type View } from "../stores/browser";
import { usePrompt } from "../stores/dialogs";
import { useLibrary } from "../stores/library";
import { openMenuAt } from "../stores/menu";
import { usePrefs } from "../stores/prefs";
import { toastError } from "../stores/toasts";
import { grouped } from "./format";

export const clampSidebarWidth = (w: number) => Math.round(Math.min(520, Math.max(180, w)));

// The new-collection prompt; the samples given are added to the new collection.
export function newCollectionPrompt(ids: number[] = []): void {
  usePrompt.getState().ask({
    title: "New collection",
    placeholder: "e.g. Go-to kicks",
    confirm: "Create",
    onSubmit: async (name) => {
      const lib = useLibrary.getState();
      try {
        const created: unknown = await api.createCollection(name, nextCollectionColor(lib.collections.length));
        // The answer is the new collection's id (or the collection itself).
        const id = typeof created === "number" ? created : (created as { id?: number } | null)?.id;
        if (ids.length && typeof id === "number") await api.addToCollection(id, ids);
      } catch (e) {
        toastError(e);
        return;
      }
      await lib.refreshCollections();
    },
  });
}

export async function chooseFolders(): Promise<void> {
  try {
    await addFoldersFlow(await openFolderDialog());
  } catch (e) {
    toastError(e);
  }
}

function collectionMenu(c: Collection) {
  const reload = () => useLibrary.getState().refreshCollections();
  return [
    {
      label: "Rename…",
      onSelect: () =>
        usePrompt.getState().ask({
          title: "Rename collection",
          initial: c.name,
          confirm: "Rename",
          onSubmit: (name) => api.updateCollection(c.id, { name }).then(reload, toastError),
        }),
    },
    {
      label: "Color",
      submenu: COLLECTION_COLORS.map((k) => ({
        label: k.name,
        color: k.color,
        onSelect: () => void api.updateCollection(c.id, { color: k.color }).then(reload, toastError),
      })),
    },
    "separator" as const,
    {
      label: "Delete collection",
      danger: true,
      onSelect: async () => {
        try {
          await api.deleteCollection(c.id);
        } catch (e) {
          toastError(e);
          return;
        }
        await reload();
        const v = useBrowser.getState().view;
        if (v.type === "collection" && v.id === c.id) useBrowser.getState().setView({ type: "all" });
      },
    },
  ];
}

function Row({ view, icon, label, count, accent }: { view: View; icon: ReactNode; label: string; count?: number | null; accent?: boolean }) {
  const current = useBrowser((s) => sameView(s.view, view));
  return (
    <button type="button" className={`sidebar-row${current ? " current" : ""}`} onClick={() => useBrowser.getState().setView(view)}>
      {icon}
      <span className="label">{label}</span>
      {count !== null && count !== undefined && <span className={`count${accent ? " accent" : ""}`}>{grouped(count)}</span>}
    </button>
  );
}

export function Sidebar() {
  const width = usePrefs((s) => s.sidebarWidth);
  const stats = useLibrary((s) => s.stats);
  const collections = useLibrary((s) => s.collections);
  return (
    <nav className="sidebar" style={{ width: clampSidebarWidth(width) }} aria-label="Library">
      <h3>Library</h3>
      <Row view={{ type: "all" }} icon={<Library size={15} />} label="All samples" count={stats?.total} />
      <Row view={{ type: "favorites" }} icon={<Heart size={15} />} label="Favorites" count={stats?.favorites} />
      <Row view={{ type: "recent-played" }} icon={<Clock size={15} />} label="Recently played" />
      <Row view={{ type: "recent-added" }} icon={<Sparkles size={15} />} label="Recently added" count={stats?.recentlyAdded ? stats.recentlyAdded : null} accent />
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
      <h3>Folders</h3>
      <button type="button" className="sidebar-row" onClick={() => void chooseFolders()}>
        <FolderPlus size={15} />
        <span className="label">Add folder…</span>
      </button>
    </nav>
  );
}
