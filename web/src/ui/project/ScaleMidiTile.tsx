// The project key's scale as a MIDI clip, written on demand and dragged into the DAW.

import { FileMusic } from "lucide-react";
import type { DragEvent } from "react";
import { api } from "../../api/commands";
import { trimmedNumber } from "../../music/keys";
import { relatedNames, scaleClip, type ScaleClip } from "../../music/scaleClip";
import { startDrag } from "../../stores/drag";
import { usePrefs } from "../../stores/prefs";
import { useProject, type ProjectKey } from "../../stores/project";
import { toastError } from "../../stores/toasts";
import { SwitchRow } from "./SwitchRow";

export interface TileText {
  clip: ScaleClip;
  label: string;
  caption: string;
  tooltip: string;
}

export function tileText(key: ProjectKey, related: boolean, bpm: number): TileText {
  const clip = scaleClip(key, related);
  const label = `${trimmedNumber(bpm)} BPM`;
  const names = relatedNames(clip);
  return {
    clip,
    label,
    caption: `${clip.name} (${label}).mid`,
    tooltip: `One bar up the scale${names ? `, then ${names}` : ""}. The clip is saved in Music › Brimloft Rururazer › Renders.`,
  };
}

export async function dragScaleClip(key: ProjectKey, related: boolean, bpm: number): Promise<void> {
  const t = tileText(key, related, bpm);
  let path: string;
  try {
    path = await api.saveMidi({ notes: t.clip.notes, beats: t.clip.beats, bpm, name: t.clip.name, label: t.label });
  } catch (e) {
    toastError(e, "Couldn't write the MIDI clip: ");
    return;
  }
  await startDrag([path]);
}

export function ScaleMidiTile() {
  const key = useProject((s) => s.key);
  const bpm = useProject((s) => s.bpm);
  const related = usePrefs((s) => s.keyMidiRelated);
  const t = key ? tileText(key, related, bpm) : null;
  const onDragStart = (e: DragEvent) => {
    e.preventDefault();
    if (key) void dragScaleClip(key, related, bpm);
  };
  return (
    <div className="scale-midi">
      <div
        className={`scale-tile${t ? "" : " inactive"}`}
        role="button"
        aria-disabled={!t}
        aria-label={t ? `Drag into your DAW as MIDI: ${t.caption}` : undefined}
        title={t?.tooltip}
        draggable={!!t}
        onDragStart={onDragStart}
      >
        <FileMusic size={18} aria-hidden />
        <span className="scale-tile-text">
          <span className="scale-tile-title">Drag scale as MIDI</span>
          <span className="scale-tile-caption">{t ? t.caption : "Pick a key first"}</span>
        </span>
      </div>
      <SwitchRow on={related} label="Include related keys" onChange={(on) => usePrefs.getState().set({ keyMidiRelated: on })} />
    </div>
  );
}
