import { FolderOpen, Search, Star, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type RefObject } from "react";
import type { Sample } from "../../api/types";
import { api } from "../../api/commands";
import { errorText } from "../../api/errors";
import { revealInFolder } from "../../host/desktop";
import type { Plan } from "../../music/plan";
import { useBrowser } from "../../stores/browser";
import { openMenuUnder } from "../../stores/menu";
import { usePrefs } from "../../stores/prefs";
import { isUnsaved, useTakes } from "../../stores/takes";
import { useSampleEdits } from "../../stores/sampleEdits";
import { toast, toastError } from "../../stores/toasts";
import { similarTexts } from "../map/texts";
import { findSimilar } from "../sampleActions";
import { collectionMenu } from "../sampleMenus";
import { useElementWidth } from "../useElementWidth";
import { canDragClip, DragButton, dragShown } from "./DragButton";
import type { DragClip } from "./dragClip";
import { useMidiClip } from "./midiClip";
import { useShownState } from "./usePlan";
import { NoteView } from "./NoteView";
import { PreviewWaveform } from "./PreviewWaveform";
import { MidiSoundControls } from "./MidiControls";
import { TagsEditor } from "./TagsEditor";
import { KeepControl } from "./KeepControl";
import { KeyControl, PitchControl, TempoControl } from "./TempoPitchKey";
import { factsOf } from "./texts";
import { ClickToggle, LoopToggles, PlayButton, TransportTime, VolumeControl } from "./Transport";
import "../../styles/preview.css";

const SHORT_BELOW = 560;

// True while the box holding the list view is less than 560 px high.
function useShortLayout(panel: RefObject<HTMLElement | null>): boolean {
  const [short, setShort] = useState(false);
  useEffect(() => {
    const box = panel.current?.parentElement;
    if (!box || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => setShort(box.clientHeight < SHORT_BELOW));
    ro.observe(box);
    setShort(box.clientHeight < SHORT_BELOW);
    return () => ro.disconnect();
  }, [panel]);
  return short;
}

function KeyCap({ children }: { children: string }) {
  return <kbd className="keycap">{children}</kbd>;
}

function EmptyPanel() {
  return (
    <div className="preview-empty">
      <h2>Select a sample to preview it</h2>
      <ul className="preview-hints">
        <li>
          <KeyCap>↑</KeyCap>
          <KeyCap>↓</KeyCap> to browse
        </li>
        <li>
          <KeyCap>Space</KeyCap> to play
        </li>
        <li>
          <KeyCap>F</KeyCap> to favorite
        </li>
        <li>drag any row into your DAW</li>
      </ul>
    </div>
  );
}

export function hoverSuffix(clip: DragClip, offline: boolean): string {
  if (offline) return " · drive not connected";
  if (clip.state === "rendering") return " · Rendering…";
  return canDragClip(clip, offline) ? " · drag into your DAW" : "";
}

const modLabel = () => (/Mac|iPhone|iPad/.test(navigator.platform) ? "⌘" : "Ctrl");

function HeaderActions({ sample, plan, clip, retry, width }: { sample: Sample; plan: Plan; clip: DragClip; retry: () => void; width: number }) {
  const edited = useSampleEdits((s) => sample.id in s.edits);
  const wide = width >= 980;
  const isMidi = sample.kind === "midi";
  const unsaved = useTakes((s) => isUnsaved(sample, s.takesSourceId));
  const songs = usePrefs((s) => s.songsOnly === true);
  return (
    <div className="preview-actions">
      {edited && (
        <button type="button" className="button" onClick={() => useSampleEdits.getState().reset(sample.id)}>
          Revert edits
        </button>
      )}
      <button
        type="button"
        className="button"
        disabled={isMidi}
        title={isMidi ? "Not for MIDI files yet" : `${similarTexts(songs).button} (G)`}
        aria-label="Find similar"
        onClick={() => findSimilar(sample)}
      >
        <Search size={14} aria-hidden />
        {wide && " Find similar"}
      </button>
      {unsaved ? (
        <>
          <button
            type="button"
            className="button"
            title="Save this take to Recordings, in your library. Dragging it out saves it too."
            onClick={() => void useTakes.getState().save(sample.id)}
          >
            Save
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="Move this take to the Trash"
            title="Move this take to the Trash"
            onClick={() => useTakes.getState().remove([sample.id])}
          >
            <Trash2 size={15} />
          </button>
        </>
      ) : (
        <>
          <button
            type="button"
            className="button"
            title="Add to a collection"
            onClick={async (e) => {
              const el = e.currentTarget;
              try {
                const member = await api.sampleCollections(sample.id);
                openMenuUnder(el, () => collectionMenu([sample.id], member));
              } catch (err) {
                toast(`Couldn't load your collections: ${errorText(err)}`);
              }
            }}
          >
            Collect
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={`Show in folder (${modLabel()}⇧R)`}
            title={`Show in folder (${modLabel()}⇧R)`}
            onClick={() => revealInFolder(sample.path).catch(toastError)}
          >
            <FolderOpen size={15} />
          </button>
        </>
      )}
      <DragButton sample={sample} plan={plan} clip={clip} retry={retry} size="md" />
    </div>
  );
}

export function PreviewShown({ sample, width, short }: { sample: Sample; width: number; short: boolean }) {
  const { plan, clip, retry } = useShownState(sample);
  const midi = useMidiClip(sample);
  const loops = usePrefs((s) => !s.playNext && (sample.kind === "oneshot" ? s.loopShots : s.loopLoops));
  if (!plan) return null;
  const offline = sample.online === false;
  const limit = width >= 960 ? 3 : width >= 600 ? 1 : 0;
  const facts = factsOf(sample, plan.sourceBpm, width, midi).join(" · ");
  const canDrag = canDragClip(clip, offline);
  const onDrag = () => dragShown(sample, clip);
  const captions = !(width >= 820 && width < 1000) && width >= 560;
  const narrow = width < 820;
  return (
    <>
      <header className="preview-header">
        <div className="preview-title">
          <div className="preview-name-line">
            <h2 className="preview-name ellipsis">
              {sample.name}
              <span className="dim">.{sample.ext}</span>
            </h2>
            <button
              type="button"
              className={`star${sample.favorite ? " on" : ""}`}
              aria-label={sample.favorite ? "Remove from favorites" : "Add to favorites"}
              onClick={() => void useBrowser.getState().toggleFavorite(sample)}
            >
              <Star size={16} fill={sample.favorite ? "currentColor" : "none"} />
            </button>
            {limit > 0 && <TagsEditor sample={sample} limit={limit} />}
          </div>
          <div className="preview-sub">
            {offline && <span className="badge offline">Drive not connected</span>}
            <span className="ellipsis">{folderPath(sample)}</span>
            <span className="preview-facts">{facts}</span>
          </div>
        </div>
        <HeaderActions sample={sample} plan={plan} clip={clip} retry={retry} width={width} />
      </header>
      {sample.kind === "midi" ? (
        <NoteView sample={sample} plan={plan} clip={midi} short={short} hoverSuffix={hoverSuffix(clip, offline)} canDrag={canDrag} onDrag={onDrag} />
      ) : (
        <PreviewWaveform sample={sample} plan={plan} loops={loops} short={short} hoverSuffix={hoverSuffix(clip, offline)} canDrag={canDrag} onDrag={onDrag} />
      )}
      <div className="transport-row">
        <PlayButton sample={sample} />
        <LoopToggles sample={sample} />
        <div className={`transport-group${narrow ? " own-line" : ""}`}>
          <span className="transport-item">
            {captions && <span className="caption">Tempo</span>}
            <TempoControl sample={sample} plan={plan} showSmall={width >= 1000} />
          </span>
          {captions && <span className="divider" />}
          <span className="transport-item">
            {captions && <span className="caption">Pitch</span>}
            <PitchControl sample={sample} plan={plan} />
          </span>
          {captions && <span className="divider" />}
          <span className="transport-item">
            {captions && <span className="caption">Key</span>}
            <KeyControl sample={sample} plan={plan} />
          </span>
          <MidiSoundControls sample={sample} clip={midi} caption={captions} />
          {sample.kind !== "midi" && (
            <>
              {captions && <span className="divider" />}
              <KeepControl sample={sample} plan={plan} caption={captions} />
            </>
          )}
        </div>
        <div className="transport-end">
          <TransportTime sample={sample} plan={plan} />
          <ClickToggle plan={plan} />
          <VolumeControl inline={width >= 1100} />
        </div>
      </div>
    </>
  );
}

export function folderPath(sample: Pick<Sample, "dir" | "pack">): string {
  const parts = sample.dir.split("/").filter(Boolean);
  return parts.length ? parts.join("  ›  ") : (sample.pack ?? "");
}

// The panel under the list: the selected sample, its drawing and the transport.
export function PreviewPanel() {
  const sample = useBrowser((s) => s.selected);
  const ref = useRef<HTMLElement | null>(null);
  const width = useElementWidth(ref);
  const short = useShortLayout(ref);
  return (
    <section ref={ref} className={`preview-panel${sample ? "" : " empty"}${short ? " short" : ""}`} aria-label="Preview">
      {sample ? <PreviewShown key={sample.id} sample={sample} width={width} short={short} /> : <EmptyPanel />}
    </section>
  );
}
