// Settings › Library folders: the folders indexed, the folder names left out, songs only.

import { Folder, X } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../../api/commands";
import type { Source } from "../../api/types";
import { useLibrary } from "../../stores/library";
import { toastError } from "../../stores/toasts";
import { grouped } from "../format";
import { chooseFolders } from "../sidebar/chooseFolders";
import { ExcludeFoldersDialog } from "./ExcludeFoldersDialog";
import { namesFrom } from "./options";
import { Row, Switch } from "./SettingsRows";

function SourceRow({ s, onExclude }: { s: Source; onExclude: () => void }) {
  const lib = useLibrary.getState();
  return (
    <div className="source-block">
      <div className="source-row">
        <Folder size={16} style={{ opacity: s.online ? 1 : 0.4 }} />
        <div className="source-text">
          <div>{s.name}</div>
          <div className="settings-hint mono">{s.path}</div>
        </div>
        <span className="settings-hint">{s.online ? `${grouped(s.count)} ${s.count === 1 ? "sample" : "samples"}` : "Not connected"}</span>
        <button type="button" className="button" aria-label={`Choose folders to exclude in ${s.name}`} disabled={!s.online} onClick={onExclude}>
          Exclude…
        </button>
        <button type="button" className="button" aria-label={`Rescan ${s.name}`} onClick={() => void lib.rescan(s.id)}>
          Rescan
        </button>
        <button type="button" className="button" aria-label={`Remove ${s.name} from library`} onClick={() => void lib.removeSource(s.id)}>
          Remove
        </button>
      </div>
      {s.excluded.map((dir) => (
        <div key={dir} className="excluded-row">
          <span className="settings-hint">Excluded</span>
          <span className="mono">{dir}</span>
          <button type="button" className="button" onClick={() => void useLibrary.getState().setExcluded(s.id, dir, false)}>
            Include
          </button>
        </div>
      ))}
    </div>
  );
}

function LeaveOutNames() {
  const [names, setNames] = useState<string[] | null>(null);
  const [text, setText] = useState("");
  useEffect(() => {
    api.excludedNames().then(setNames, () => setNames([]));
  }, []);
  const save = (next: string[]) => {
    const before = names;
    setNames(next);
    api.setExcludedNames(next).then(
      (answer) => setNames(Array.isArray(answer) ? (answer as string[]) : next),
      (e) => {
        setNames(before);
        toastError(e);
      },
    );
  };
  const add = () => {
    const more = namesFrom(text);
    setText("");
    if (more.length && names) save([...names, ...more]);
  };
  return (
    <Row label="Leave out folders named" hint="In every library folder, at any depth. Capitals don't matter, and * stands for anything: Vocal* also leaves out Vocal Stems." block>
      <div className="chips">
        {(names ?? []).map((n, i) => (
          <span key={`${n}-${i}`} className="chip mono">
            {n}
            <button type="button" aria-label={`Stop leaving out folders named ${n}`} onClick={() => names && save(names.filter((_, j) => j !== i))}>
              <X size={12} />
            </button>
          </span>
        ))}
        <input
          type="text"
          aria-label="Folder name to leave out"
          placeholder={names && names.length ? "Add another" : "e.g. Vocals, Stems, Old*"}
          disabled={names === null}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={add}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            } else if (e.key === "Backspace" && text === "" && names?.length) save(names.slice(0, -1));
          }}
        />
      </div>
    </Row>
  );
}

export function LibrarySection() {
  const sources = useLibrary((s) => s.sources);
  const [excluding, setExcluding] = useState<number | null>(null);
  const excludingSource = sources.find((s) => s.id === excluding) ?? null;
  const online = sources.filter((s) => s.online);
  // The folder dialog, or in a tab the page's own folder browser.
  const addFolder = () => chooseFolders();
  return (
    <section>
      <div className="settings-heading-row">
        <h3>Library folders</h3>
        {online.length > 1 && (
          <button type="button" className="button" onClick={() => online.forEach((s) => void useLibrary.getState().rescan(s.id))}>
            Rescan all
          </button>
        )}
        <button type="button" className="button" onClick={() => void addFolder()}>
          Add folder…
        </button>
      </div>
      <Row label="Songs only" hint="Tracks of 30 s or more, matched by key and tempo. Off, every sample is listed.">
        <Switch label="Songs only" pref="songsOnly" />
      </Row>
      {sources.length === 0 && <p className="settings-hint">No folders yet.</p>}
      {sources.map((s) => (
        <SourceRow key={s.id} s={s} onExclude={() => setExcluding(s.id)} />
      ))}
      {excludingSource && <ExcludeFoldersDialog source={excludingSource} onClose={() => setExcluding(null)} />}
      <p className="settings-hint">
        Removing a folder only removes it from Brimloft Rururazer; the files stay where they are. To leave out folders inside one of these, use its exclude button, or right-click the folder in the sidebar.
      </p>
      <LeaveOutNames />
    </section>
  );
}
