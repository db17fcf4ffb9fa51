// Sync: loops play at the project tempo.

import { trimmedNumber } from "../../music/keys";
import { useProject } from "../../stores/project";

export function syncTooltip(on: boolean, bpm: number): string {
  return on ? `Loops play at ${trimmedNumber(bpm)} BPM (S)` : "Play loops at the project tempo (S)";
}

export function SyncSwitch({ mini = false }: { mini?: boolean }) {
  const on = useProject((s) => s.sync);
  const bpm = useProject((s) => s.bpm);
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      className={`sync-switch${mini ? " mini" : ""}${on ? " on" : ""}`}
      title={syncTooltip(on, bpm)}
      onClick={() => useProject.getState().set({ sync: !useProject.getState().sync })}
    >
      <span className="sync-track" aria-hidden>
        <span className="sync-thumb" />
      </span>
      <span>Sync</span>
    </button>
  );
}
