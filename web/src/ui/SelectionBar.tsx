import { FolderPlus, GripVertical, Star, X } from "lucide-react";
import { api } from "../api/commands";
import { fetchRowsForAction, rowsForAction, useBrowser } from "../stores/browser";
import { openMenuUnder } from "../stores/menu";
import { collectionMenu, keyMenu, tempoMenu } from "./sampleMenus";
import { dragSamples } from "../stores/drag";
import { useLibrary } from "../stores/library";
import { toastError } from "../stores/toasts";
import { grouped } from "./format";
import { renamePicked } from "./rename/renameStore";

export async function favoritePicked(): Promise<void> {
  const ids = [...useBrowser.getState().picked];
  try {
    await api.setFavorite(ids, true);
    useLibrary.getState().refreshStats();
    useBrowser.getState().refresh();
  } catch (e) {
    toastError(e);
  }
}

// Floats over the list while two or more rows are picked.
export function SelectionBar() {
  const n = useBrowser((s) => s.picked.length);
  if (n < 2) return null;
  return (
    <div className="selection-bar" role="toolbar" aria-label={`${n} samples selected`}>
      <span title="Ctrl-click or Shift-click rows to change the selection">{grouped(n)} selected</span>
      <div className="divider" />
      <button type="button" className="button" aria-haspopup="menu" onClick={(e) => openMenuUnder(e.currentTarget, () => keyMenu(rowsForAction(), null), "left", e.detail === 0)}>
        Key
      </button>
      <button type="button" className="button" aria-haspopup="menu" onClick={(e) => openMenuUnder(e.currentTarget, () => tempoMenu(rowsForAction(), null), "left", e.detail === 0)}>
        Tempo
      </button>
      <button type="button" className="button" title="Rename (CtrlR)" onClick={() => void renamePicked()}>
        Rename…
      </button>
      <div className="divider" />
      <button type="button" className="icon-button" aria-label="Add to favorites" title="Add to favorites" onClick={() => void favoritePicked()}>
        <Star size={16} />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label="Add to collection"
        title="Add to collection"
        aria-haspopup="menu"
        onClick={(e) => openMenuUnder(e.currentTarget, () => collectionMenu(rowsForAction()), "left", e.detail === 0)}
      >
        <FolderPlus size={16} />
      </button>
      <span
        className="drag-tile"
        draggable
        aria-label={`Drag ${n} samples into your DAW`}
        title="Drag into your DAW: each as you hear it"
        onDragStart={(e) => {
          e.preventDefault();
          void fetchRowsForAction()
            .then((rows) => dragSamples(rows))
            .catch(toastError);
        }}
      >
        <GripVertical size={14} aria-hidden /> Drag {grouped(n)}
      </span>
      <button type="button" className="icon-button" aria-label="Clear selection (Esc)" title="Clear selection (Esc)" onClick={() => useBrowser.getState().clearPicked()}>
        <X size={16} />
      </button>
    </div>
  );
}
