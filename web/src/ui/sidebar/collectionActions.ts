// The collection rows' menu and the new-collection prompt.

import { api } from "../../api/commands";
import type { Collection } from "../../api/types";
import { COLLECTION_COLORS, nextCollectionColor } from "../../appearance/palette";
import { useBrowser } from "../../stores/browser";
import { usePrompt } from "../../stores/dialogs";
import { useLibrary } from "../../stores/library";
import type { MenuItem } from "../../stores/menu";
import { toastError } from "../../stores/toasts";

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

const reload = () => useLibrary.getState().refreshCollections();

// A failed rename or colour change says nothing: the row keeps what it showed, since the
// list reloads only after a success.
function update(id: number, change: { name?: string; color?: string }): Promise<void> {
  return api.updateCollection(id, change).then(reload, () => {});
}

export async function deleteCollection(c: Collection): Promise<void> {
  try {
    await api.deleteCollection(c.id);
  } catch (e) {
    toastError(e);
    return;
  }
  await reload();
  const browser = useBrowser.getState();
  if (browser.view.type === "collection" && browser.view.id === c.id) browser.setView({ type: "all" });
}

export function collectionMenu(c: Collection): MenuItem[] {
  return [
    {
      label: "Rename…",
      onSelect: () =>
        usePrompt.getState().ask({
          title: "Rename collection",
          initial: c.name,
          confirm: "Rename",
          onSubmit: (name) => void update(c.id, { name }),
        }),
    },
    {
      label: "Color",
      submenu: COLLECTION_COLORS.map((k) => ({ label: k.name, color: k.color, onSelect: () => void update(c.id, { color: k.color }) })),
    },
    "separator",
    { label: "Delete collection", danger: true, onSelect: () => void deleteCollection(c) },
  ];
}
