import { ChevronDown, ChevronRight } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { api } from "../api/commands";
import type { FolderCandidate } from "../api/types";
import { useAddFolders } from "../stores/addFolders";
import { useLibrary } from "../stores/library";
import { Dialog } from "./Dialog";
import { exclusionsOf, isCovered, isMixed, isTicked, toggleTick, treeKey } from "./folderTree";

export function AddFoldersDialog() {
  const candidates = useAddFolders((s) => s.candidates);
  const close = useAddFolders((s) => s.close);
  if (!candidates) return null;
  return <AddFoldersForm key={candidates.map((c) => c.path).join("\n")} candidates={candidates} onClose={close} />;
}

function AddFoldersForm({ candidates, onClose }: { candidates: FolderCandidate[]; onClose: () => void }) {
  const [unticked, setUnticked] = useState<Set<string>>(new Set());
  const submitRef = useRef<HTMLButtonElement | null>(null);
  const ticked = candidates.filter((_, i) => !unticked.has(treeKey(i, "")));
  useEffect(() => {
    requestAnimationFrame(() => submitRef.current?.focus());
  }, []);
  const submit = () => {
    if (!ticked.length) return;
    const exclude: Record<string, string[]> = {};
    const paths: string[] = [];
    candidates.forEach((c, i) => {
      if (unticked.has(treeKey(i, ""))) return;
      paths.push(c.path);
      exclude[c.path] = exclusionsOf(i, unticked);
    });
    onClose();
    void useLibrary.getState().addFolders(paths, exclude);
  };
  return (
    <Dialog title="Add to your library" width={520} onClose={onClose} onSubmit={submit}>
      <p>Untick any folders you'd rather leave out. You can change this later from the sidebar or Settings.</p>
      <div className="tick-tree">
        {candidates.map((c, i) => (
          <TreeRow key={c.path} root={i} rootPath={c.path} rel="" name={c.name} depth={0} known={c.subfolders} unticked={unticked} onToggle={(k) => setUnticked(toggleTick(k, unticked))} />
        ))}
      </div>
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button ref={submitRef} type="submit" className="button primary" disabled={ticked.length === 0}>
          {ticked.length === 1 ? "Add folder" : `Add ${ticked.length} folders`}
        </button>
      </div>
    </Dialog>
  );
}

interface RowProps {
  root: number;
  rootPath: string;
  rel: string;
  name: string;
  depth: number;
  known?: { name: string; hasChildren: boolean }[];
  hasChildren?: boolean;
  unticked: Set<string>;
  onToggle: (key: string) => void;
  rootTick?: boolean;
}

export function TreeRow({ root, rootPath, rel, name, depth, known, hasChildren, unticked, onToggle, rootTick = true }: RowProps) {
  const key = treeKey(root, rel);
  const onPath = [...unticked].some((k) => k.startsWith(rel === "" ? `${root}|` : `${key}/`));
  const [open, setOpen] = useState(depth === 0 || onPath);
  const [children, setChildren] = useState(known ?? null);
  const expandable = known ? known.length > 0 : !!hasChildren;
  useEffect(() => {
    if (open && children === null) {
      api
        .listSubfolders(`${rootPath}/${rel}`)
        .then(setChildren)
        .catch(() => setChildren([]));
    }
  }, [open, children, rootPath, rel]);
  const covered = isCovered(key, unticked);
  const boxRef = useRef<HTMLInputElement | null>(null);
  const mixed = isMixed(key, unticked);
  useEffect(() => {
    if (boxRef.current) boxRef.current.indeterminate = mixed;
  }, [mixed]);
  return (
    <>
      <div className={`tick-row${covered ? " covered" : ""}`} style={{ paddingLeft: 6 + 18 * depth }}>
        {expandable ? (
          <button type="button" className="arrow" aria-label={open ? `Collapse ${name}` : `Expand ${name}`} onClick={() => setOpen(!open)}>
            {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
          </button>
        ) : (
          <span className="arrow" />
        )}
        {(depth > 0 || rootTick) && <input ref={boxRef} type="checkbox" aria-label={name} checked={isTicked(key, unticked)} disabled={covered} onChange={() => onToggle(key)} />}
        {depth === 0 ? (
          <>
            <span className="root-name ellipsis">{name}</span>
            <span className="root-path ellipsis">{rootPath}</span>
          </>
        ) : (
          <span className="ellipsis">{name}</span>
        )}
      </div>
      {open &&
        (children ?? []).map((c) => {
          const childRel = rel === "" ? c.name : `${rel}/${c.name}`;
          return (
            <TreeRow key={childRel} root={root} rootPath={rootPath} rel={childRel} name={c.name} depth={depth + 1} hasChildren={c.hasChildren} unticked={unticked} onToggle={onToggle} />
          );
        })}
    </>
  );
}
