// The project tempo as a small text field: typed, or stepped with the arrow keys.

import { useRef, useState, type KeyboardEvent } from "react";
import { useProject } from "../../stores/project";
import { arrowTempo, parseTempo } from "./tempo";

export function TempoField({ mini = false }: { mini?: boolean }) {
  const bpm = useProject((s) => s.bpm);
  const [draft, setDraft] = useState<string | null>(null);
  // The edit as typed, read when the field is left (state may not have caught up yet).
  const edit = useRef<string | null>(null);
  // The click that focused the field would otherwise undo the selection.
  const keepSelection = useRef(false);
  const change = (text: string | null) => {
    edit.current = text;
    setDraft(text);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      e.currentTarget.blur();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      change(null);
      e.currentTarget.blur();
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      e.preventDefault();
      const next = arrowTempo(useProject.getState().bpm, e.key === "ArrowUp" ? 1 : -1, e.shiftKey);
      useProject.getState().set({ bpm: next });
      if (edit.current !== null) change(next.toFixed(2));
    }
  };

  return (
    <input
      type="text"
      inputMode="decimal"
      className={`tempo-input${mini ? " mini" : ""}`}
      aria-label="Project tempo in BPM"
      spellCheck={false}
      autoComplete="off"
      value={draft ?? bpm.toFixed(2)}
      onFocus={(e) => {
        change(bpm.toFixed(2));
        e.currentTarget.select();
        keepSelection.current = true;
      }}
      onMouseUp={(e) => {
        if (keepSelection.current) e.preventDefault();
        keepSelection.current = false;
      }}
      onChange={(e) => change(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => {
        const text = edit.current;
        change(null);
        if (text === null) return;
        const v = parseTempo(text);
        if (v !== null) useProject.getState().set({ bpm: v });
      }}
    />
  );
}
