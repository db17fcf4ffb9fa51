import { useEffect, useState } from "react";
import { api } from "../api/commands";
import { onWindowDrop, type DropEvent } from "../host/desktop";
import { addFoldersFlow } from "../stores/addFolders";
import { useDrag } from "../stores/drag";
import { useLibrary } from "../stores/library";
import { toast, toastError } from "../stores/toasts";
import { useSimilar } from "./map/similarStore";
import { usePixelRatio } from "./pixelRatio";

const AUDIO = /\.(wav|wave|aif|aiff|aifc|flac|mp3|ogg|oga|m4a|caf)$/i;

function elementAt(position: DropEvent["position"]): Element | null {
  if (!position) return null;
  const r = usePixelRatio.getState().ratio || 1;
  return document.elementFromPoint(position.x / r, position.y / r);
}

const collectionAt = (el: Element | null) => (el?.closest("[data-collection-id]") as HTMLElement | null) ?? null;
const similarAt = (el: Element | null) => (el?.closest("[data-similar-drop]") as HTMLElement | null) ?? null;

let highlighted: HTMLElement | null = null;
function highlight(el: HTMLElement | null): void {
  if (highlighted === el) return;
  highlighted?.classList.remove("drop-target-active");
  highlighted = el;
  el?.classList.add("drop-target-active");
}

// Files and folders dropped on the window: on a collection, on Similar sounds, or added
// to the library.
export async function handleDrop(e: DropEvent): Promise<void> {
  const drag = useDrag.getState();
  const paths = e.paths ?? [];
  const at = elementAt(e.position);
  const audio = paths.find((p) => AUDIO.test(p));
  if (!drag.internal && audio && similarAt(at)) {
    useSimilar.getState().fromFile(audio, null);
    return;
  }
  const target = collectionAt(at);
  if (target) {
    const id = Number(target.dataset.collectionId);
    const name = target.dataset.collectionName || "collection";
    try {
      const ids = drag.internal && drag.ids.length ? drag.ids : await api.idsForPaths(paths);
      if (ids.length) {
        await api.addToCollection(id, ids);
        await useLibrary.getState().refreshCollections();
        toast(`Added to ${name}`, "info");
      }
    } catch (err) {
      toastError(err);
    }
    return;
  }
  if (!drag.internal) await addFoldersFlow(paths);
}

export function DropOverlay() {
  const [shown, setShown] = useState(false);
  const internal = useDrag((s) => s.internal);
  useEffect(() => {
    const stop = onWindowDrop((e) => {
      if (e.type === "enter" || e.type === "over") {
        setShown(true);
        const at = elementAt(e.position);
        const similar = useDrag.getState().internal ? null : similarAt(at);
        highlight(similar ?? collectionAt(at));
      } else {
        setShown(false);
        highlight(null);
        if (e.type === "drop") void handleDrop(e);
      }
    });
    return () => void stop.then((s) => s());
  }, []);
  if (!shown) return null;
  const similarOnScreen = document.querySelector("[data-similar-drop]") !== null;
  const text = internal
    ? "Drop on a collection to add it there"
    : similarOnScreen
      ? "Drop folders to add them, or a sound on Similar sounds to find samples like it"
      : "Drop folders to add them to your library";
  return (
    <div className="drop-overlay" data-testid="drop-overlay">
      <div className="card">{text}</div>
    </div>
  );
}
