import { Folder } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../api/commands";
import { addFoldersFlow } from "../stores/addFolders";
import "../styles/sidebar.css";
import { chooseFolders } from "./sidebar/chooseFolders";
import { addButton } from "./sidebar/welcomeText";

interface Suggestion {
  path: string;
  label: string;
}

// Shown while the library has no folders yet; every suggested folder starts ticked.
export function Welcome() {
  const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
  const [unticked, setUnticked] = useState<Set<string>>(new Set());
  useEffect(() => {
    let live = true;
    api
      .suggestedFolders()
      .then((list) => live && setSuggestions(Array.isArray(list) ? list : []))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  const ticked = suggestions.filter((s) => !unticked.has(s.path)).map((s) => s.path);
  const button = addButton(ticked.length);
  const toggle = (path: string) =>
    setUnticked((u) => {
      const next = new Set(u);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  return (
    <div className="welcome">
      <h1>Point Brimloft Rururazer at your samples.</h1>
      <p>
        Brimloft Rururazer indexes folders where they already are. Nothing gets moved or copied, files are only renamed when you ask, and
        you can browse while it reads tempo, key and waveforms.
      </p>
      <div className="drop-box">
        <Folder size={22} />
        <span>Drop folders or drives here</span>
        <span>or</span>
        <button type="button" className="button" onClick={() => void chooseFolders()}>
          Choose folders…
        </button>
      </div>
      {suggestions.length > 0 && (
        <div className="welcome-found">
          <h2>Found on this computer</h2>
          {suggestions.map((s) => (
            <label key={s.path} className="welcome-suggestion">
              <input type="checkbox" checked={!unticked.has(s.path)} onChange={() => toggle(s.path)} />
              <span className="path">{s.path}</span>
              <span className="hint">{s.label}</span>
            </label>
          ))}
          <button type="button" className="button primary wide" disabled={button.disabled} onClick={() => void addFoldersFlow(ticked)}>
            {button.label}
          </button>
        </div>
      )}
    </div>
  );
}
