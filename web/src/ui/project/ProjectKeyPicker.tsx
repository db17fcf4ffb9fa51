// The project key: a trigger showing it and a pop-over with the key wheel, Scale lock and
// the scale as a MIDI clip.

import { ChevronDown } from "lucide-react";
import { OPEN_PROJECT_KEY_EVENT } from "../../api/events";
import { camelotCode, keyLabel, keyLongName, type Key } from "../../music/keys";
import { useProject, type ProjectKey } from "../../stores/project";
import { KeyWheel } from "../KeyWheel";
import { Popover } from "./Popover";
import { ScaleMidiTile } from "./ScaleMidiTile";
import { SwitchRow } from "./SwitchRow";

// Picking the current key clears it; any other key becomes the project key.
export function pickedProjectKey(current: ProjectKey | null, picked: Key): ProjectKey | null {
  if (current && current.pc === picked.pc && current.mode === picked.mode) return null;
  return { pc: picked.pc, mode: picked.mode === 1 ? 1 : 0 };
}

export function keyTriggerLabel(key: ProjectKey | null): string {
  return key ? `Project key, ${keyLongName(key.pc, key.mode)}` : "Set the project key";
}

function KeyPanel({ close }: { close: () => void }) {
  const key = useProject((s) => s.key);
  const scaleLock = useProject((s) => s.scaleLock);
  const set = useProject((s) => s.set);
  return (
    <div className="project-key-panel">
      <p className="project-key-intro">Project key — used to match and highlight compatible samples</p>
      <div className="project-key-wheel">
        <KeyWheel value={key ? { ...key, compatible: true } : null} counts={null} onPick={(k) => set({ key: pickedProjectKey(key, k) })} />
      </div>
      <SwitchRow on={scaleLock} disabled={!key} label="Scale lock" onChange={(on) => set({ scaleLock: on })} />
      <p className={`project-key-note${key ? "" : " disabled"}`}>
        <kbd>[</kbd> <kbd>]</kbd> and the pitch buttons step a sample through {key ? keyLabel(key) : "the key"} instead of by semitones.
      </p>
      <ScaleMidiTile />
      <button
        type="button"
        className="project-key-clear"
        onClick={() => {
          set({ key: null });
          close();
        }}
      >
        No project key
      </button>
    </div>
  );
}

export function ProjectKeyPicker({ mini = false }: { mini?: boolean }) {
  const key = useProject((s) => s.key);
  return (
    <Popover
      align="right"
      openEvent={OPEN_PROJECT_KEY_EVENT}
      label="Project key"
      trigger={({ open, toggle }) => (
        <button
          type="button"
          className={`key-trigger${open ? " open" : ""}${key ? "" : " unset"}`}
          aria-label={keyTriggerLabel(key)}
          aria-haspopup="dialog"
          aria-expanded={open}
          onClick={toggle}
        >
          {key ? (
            <>
              <span>{keyLabel(key)}</span>
              {!mini && <span className="dim">{camelotCode(key.pc, key.mode)}</span>}
            </>
          ) : (
            <span>Key</span>
          )}
          <ChevronDown size={14} className="key-chevron" aria-hidden />
        </button>
      )}
    >
      {(close) => <KeyPanel close={close} />}
    </Popover>
  );
}
