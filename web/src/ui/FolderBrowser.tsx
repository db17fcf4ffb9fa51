import { ArrowUp, ChevronRight, Folder } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import { useHostFeatures } from "../host/features";
import { Dialog } from "./Dialog";
import { answerFolderBrowser, cleanPath, joinPath, parentPath, useFolderBrowser, type FolderBrowserRequest } from "./folderBrowserStore";
import "../styles/folderBrowser.css";

// Folders chosen inside the page: a path field that takes a typed or pasted path, the
// subfolders of the folder shown (opened with their arrow, or a double click), and a
// tick box per folder; several folders can be ticked, across folders.
export function FolderBrowser() {
  const request = useFolderBrowser((s) => s.request);
  if (!request) return null;
  return <FolderBrowserForm key={request.start + request.title} request={request} />;
}

interface Listing {
  path: string;
  folders: { name: string; hasChildren: boolean }[] | null; // null while loading
}

function FolderBrowserForm({ request }: { request: FolderBrowserRequest }) {
  const home = useHostFeatures((s) => s.features?.home ?? null);
  const [listing, setListing] = useState<Listing>({ path: request.start, folders: null });
  const [typed, setTyped] = useState(request.start);
  const [ticked, setTicked] = useState<string[]>([]);
  const serial = useRef(0);

  const go = useCallback((path: string) => {
    const n = ++serial.current;
    setListing({ path, folders: null });
    setTyped(path);
    api
      .listSubfolders(path)
      .catch(() => [])
      .then((folders) => {
        if (n === serial.current) setListing({ path, folders: Array.isArray(folders) ? folders : [] });
      });
  }, []);

  useEffect(() => go(request.start), [go, request.start]);

  const toggle = (path: string) =>
    setTicked((t) => (t.includes(path) ? t.filter((p) => p !== path) : request.multiple ? [...t, path] : [path]));
  const cancel = () => answerFolderBrowser([]);
  const submit = () => {
    if (ticked.length) answerFolderBrowser(ticked);
  };
  const up = parentPath(listing.path);
  const here = listing.path;

  return (
    <Dialog title={request.title} width={560} onClose={cancel} onSubmit={submit}>
      <div className="folder-browser-path">
        <button type="button" className="icon-button" aria-label="Up one folder" title="Up one folder" disabled={up === null} onClick={() => up !== null && go(up)}>
          <ArrowUp size={15} />
        </button>
        <input
          type="text"
          aria-label="Folder path"
          spellCheck={false}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            const path = cleanPath(typed, home);
            if (path.startsWith("/")) go(path);
          }}
        />
        <button type="button" className="button" onClick={() => go(cleanPath(typed, home) || here)}>
          Go
        </button>
      </div>
      <label className="folder-browser-here">
        <input type="checkbox" checked={ticked.includes(here)} onChange={() => toggle(here)} aria-label={`This folder: ${here}`} />
        <span>This folder</span>
        <span className="path">{here}</span>
      </label>
      <div className="folder-browser-list" role="list" aria-label="Subfolders">
        {listing.folders === null ? (
          <p className="folder-browser-empty">Looking…</p>
        ) : listing.folders.length === 0 ? (
          <p className="folder-browser-empty">No folders here. Type a path above, or go up.</p>
        ) : (
          listing.folders.map((f) => {
            const path = joinPath(here, f.name);
            return (
              <div key={path} role="listitem" className="folder-browser-row" onDoubleClick={() => go(path)}>
                <input type="checkbox" aria-label={f.name} checked={ticked.includes(path)} onChange={() => toggle(path)} />
                <Folder size={14} aria-hidden />
                <span className="ellipsis">{f.name}</span>
                <button type="button" className="icon-button" aria-label={`Open ${f.name}`} title="Open" onClick={() => go(path)}>
                  <ChevronRight size={14} />
                </button>
              </div>
            );
          })
        )}
      </div>
      {ticked.length > 0 && (
        <p className="folder-browser-ticked" title={ticked.join("\n")}>
          {ticked.length === 1 ? ticked[0] : `${ticked.length} folders ticked`}
        </p>
      )}
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={cancel}>
          Cancel
        </button>
        <button type="submit" className="button primary" disabled={ticked.length === 0}>
          {ticked.length <= 1 ? "Choose folder" : `Choose ${ticked.length} folders`}
        </button>
      </div>
    </Dialog>
  );
}
