// The takes that landed: the header with the count, size, "Save all" and the options
// menu, the list with its own keys, and each take's row and menu.

import { useVirtualizer } from "@tanstack/react-virtual";
import { Check, MoreHorizontal, Pause, Play, Save, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import type { Retention, Sample } from "../../api/types";
import { keyName, tempoText, type KeyMode } from "../../music/keys";
import { useBrowser } from "../../stores/browser";
import { useConfirm } from "../../stores/dialogs";
import { openMenuAt, openMenuUnder, type MenuItem } from "../../stores/menu";
import { usePlayer } from "../../stores/player";
import { usePrefs } from "../../stores/prefs";
import { useRecordSettings } from "../../stores/recordSettings";
import { isUnsaved, useTakes } from "../../stores/takes";
import { SmallWave } from "../draw/ListWaveform";
import { lengthText } from "../format";
import { dragRow } from "../sampleActions";
import { useElementWidth } from "../useElementWidth";
import { takesListKey } from "./takeKeys";
import { PRODUCT, sizeText, unsavedTakesTitle } from "./texts";

const ROW = 56;
const MOD = "Ctrl";

export const RETENTION_CHOICES: { value: Retention; label: string }[] = [
  { value: "keep", label: "Keep until I delete them" },
  { value: "week", label: "Move to the Trash after 7 days" },
  { value: "quit", label: `Move to the Trash when ${PRODUCT} quits` },
];

const RETENTION_NOTES: Record<Retention, string | null> = {
  keep: null,
  week: "Unsaved takes go to the Trash after 7 days.",
  quit: `Unsaved takes go to the Trash when ${PRODUCT} quits.`,
};

// The takes the list shows: those not waiting out their undo window.
export function useShownTakes(): Sample[] {
  const takes = useTakes((s) => s.takes);
  const deleting = useTakes((s) => s.deleting);
  return useMemo(() => takes.filter((t) => !deleting.includes(t.id)), [takes, deleting]);
}

const unsavedOf = (takes: Sample[]) => takes.filter((t) => isUnsaved(t));

function askClearUnsaved(n: number): void {
  useConfirm.getState().ask({
    title: unsavedTakesTitle(n),
    body: "Takes you saved stay in Recordings. You can get these back from the Trash.",
    confirm: "Move to Trash",
    danger: true,
    onConfirm: () => void useTakes.getState().clearUnsaved(),
  });
}

function optionsMenu(): MenuItem[] {
  const r = useTakes.getState();
  const unsaved = unsavedOf(r.takes.filter((t) => !r.deleting.includes(t.id)));
  const retention = useRecordSettings.getState().settings?.retention;
  return [
    { label: "Clear unsaved…", disabled: unsaved.length === 0, onSelect: () => askClearUnsaved(unsaved.length) },
    "separator",
    { heading: true, label: "Unsaved takes" },
    ...RETENTION_CHOICES.map((c) => ({
      label: c.label,
      radio: true,
      checked: retention === c.value,
      onSelect: () => void useRecordSettings.getState().setSettings({ retention: c.value }),
    })),
  ];
}

export function TakesHeader() {
  const shown = useShownTakes();
  const bytes = useTakes((s) => s.bytes);
  useTakes((s) => s.takesSourceId);
  const unsaved = unsavedOf(shown).length;
  return (
    <div className="takes-header">
      <span className="takes-title">Takes</span>
      <span className="takes-count">
        {shown.length}
        {bytes > 0 && ` · ${sizeText(bytes)}`}
      </span>
      <span className="takes-header-gap" />
      {unsaved > 0 && (
        <button
          type="button"
          className="button small"
          title={unsaved === 1 ? "Save the take to Recordings" : `Save all ${unsaved} unsaved takes to Recordings`}
          onClick={() => void useTakes.getState().saveAll()}
        >
          Save all
        </button>
      )}
      <button
        type="button"
        className="icon-button small"
        aria-label="Takes options"
        title="Takes options"
        aria-haspopup="menu"
        onClick={(e) => openMenuUnder(e.currentTarget, optionsMenu, "right", e.detail === 0)}
      >
        <MoreHorizontal size={15} />
      </button>
    </div>
  );
}

export function RetentionNote() {
  const retention = useRecordSettings((s) => s.settings?.retention);
  const note = retention ? RETENTION_NOTES[retention] : null;
  return note ? <p className="takes-note">{note}</p> : null;
}

function playTake(take: Sample): void {
  useTakes.getState().select(take.id, { play: false });
  usePlayer.getState().toggle(take);
}

function takeMenu(take: Sample): MenuItem[] {
  const r = useTakes.getState;
  const items: MenuItem[] = [{ label: "Play", hint: "Space", onSelect: () => playTake(take) }];
  if (isUnsaved(take)) items.push({ label: "Save to Recordings", hint: `${MOD}S`, onSelect: () => void r().save(take.id) });
  items.push({ label: "Rename…", hint: "F2", onSelect: () => r().setRenaming(take.id) }, "separator", {
    label: "Move to the Trash",
    hint: "⌫",
    danger: true,
    onSelect: () => r().remove([take.id]),
  });
  return items;
}

function takeDetail(take: Sample, bpmFixed: boolean): string {
  const length = lengthText(take.duration);
  if (Number(take.status) === 0) return `${length} · Listening…`;
  const parts = [length];
  if (take.kind === "loop" && take.bpm) parts.push(`${tempoText(take.bpm, bpmFixed)} BPM`);
  if (take.keyPc !== null && take.keyMode !== null) parts.push(keyName(take.keyPc, take.keyMode as KeyMode));
  return parts.join(" · ");
}

function RenameField({ take }: { take: Sample }) {
  const ref = useRef<HTMLInputElement | null>(null);
  const done = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const commit = (value: string) => {
    if (done.current) return;
    done.current = true;
    void useTakes.getState().rename(take.id, value);
  };
  return (
    <input
      ref={ref}
      className="take-rename"
      aria-label="Take name"
      defaultValue={take.name}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") commit(e.currentTarget.value);
        else if (e.key === "Escape") {
          done.current = true;
          useTakes.getState().setRenaming(null);
        }
      }}
      onBlur={(e) => commit(e.currentTarget.value)}
    />
  );
}

export function TakeRow({ take, compact = false, waveWidth }: { take: Sample; compact?: boolean; waveWidth: number }) {
  const r = useTakes.getState;
  const ownSelection = useTakes((s) => s.selectedId === take.id);
  const browserSelection = useBrowser((s) => s.selected?.id === take.id);
  const selected = ownSelection || browserSelection;
  const renaming = useTakes((s) => s.renaming === take.id);
  const landed = useTakes((s) => s.landed === take.id);
  useTakes((s) => s.takesSourceId);
  const playing = usePlayer((s) => s.id === take.id && (s.status === "playing" || s.status === "loading"));
  const bpmFixed = usePrefs((s) => s.bpmFixed);
  const [hover, setHover] = useState(false);
  const unsaved = isUnsaved(take);
  const pending = Number(take.status) === 0;
  const onPlayButton = (e: ReactMouseEvent) => {
    e.stopPropagation();
    playTake(take);
  };
  return (
    <div
      role="option"
      aria-selected={selected}
      data-take={take.id}
      className={`take-row${selected ? " selected" : ""}${landed ? " landed" : ""}${compact ? " compact" : ""}`}
      style={{ height: ROW }}
      draggable={!renaming}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onClick={() => r().select(take.id)}
      onDoubleClick={() => r().setRenaming(take.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        r().select(take.id, { play: false });
        openMenuAt(e.clientX, e.clientY, () => takeMenu(take));
      }}
      onDragStart={(e) => {
        e.preventDefault();
        if (renaming) return;
        r().select(take.id, { play: false });
        void dragRow(take);
      }}
    >
      <button type="button" className="round-button" aria-label={playing ? `Pause ${take.name}` : `Play ${take.name}`} onClick={onPlayButton}>
        {playing ? <Pause size={14} /> : <Play size={14} />}
      </button>
      <div className="take-body">
        <div className="take-name-line">
          {renaming ? <RenameField take={take} /> : <span className="take-name ellipsis">{take.name}</span>}
          {!unsaved && (
            <span className="take-saved" title="Saved in Recordings, in your library">
              <Check size={12} aria-hidden />
              {!compact && " In Recordings"}
            </span>
          )}
        </div>
        <div className="take-detail" aria-label={pending ? "Finding tempo and key" : undefined}>
          {takeDetail(take, bpmFixed)}
        </div>
      </div>
      {!compact && !hover && (
        <div className="take-wave" style={{ width: waveWidth }}>
          <SmallWave sample={take} strong={selected} className="take-wave-canvas" />
        </div>
      )}
      {hover && (
        <div className="take-actions">
          {unsaved && (
            <button
              type="button"
              className="icon-button small"
              aria-label={`Save to Recordings (${MOD}S)`}
              title={`Save to Recordings (${MOD}S)`}
              onClick={(e) => {
                e.stopPropagation();
                void r().save(take.id);
              }}
            >
              <Save size={14} />
            </button>
          )}
          <button
            type="button"
            className="icon-button small"
            aria-label="Move to the Trash (⌫)"
            title="Move to the Trash (⌫)"
            onClick={(e) => {
              e.stopPropagation();
              r().remove([take.id]);
            }}
          >
            <Trash2 size={14} />
          </button>
        </div>
      )}
    </div>
  );
}

export function TakesList({ compact = false }: { compact?: boolean }) {
  const shown = useShownTakes();
  const selectedId = useTakes((s) => s.selectedId);
  const landed = useTakes((s) => s.landed);
  const parent = useRef<HTMLDivElement | null>(null);
  const width = useElementWidth(parent);
  const virtualizer = useVirtualizer({ count: shown.length, getScrollElement: () => parent.current, estimateSize: () => ROW, overscan: 8 });
  const waveWidth = Math.max(40, Math.min(88, width * 0.28));

  useEffect(() => {
    if (landed !== null) parent.current?.scrollTo?.({ top: 0, behavior: "smooth" });
  }, [landed]);
  useEffect(() => {
    const i = shown.findIndex((t) => t.id === selectedId);
    if (i >= 0) virtualizer.scrollToIndex(i, { align: "auto" });
  }, [selectedId, shown, virtualizer]);

  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    // The rename field and the rows' buttons keep their own keys.
    const target = e.target as Element;
    if (target.closest?.("input")) return;
    if (target !== e.currentTarget && target.closest?.("button") && (e.key === " " || e.key === "Enter")) return;
    if (takesListKey(e, shown)) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  return (
    <div ref={parent} className={`takes-list${compact ? " compact" : ""}`} role="listbox" aria-label="Takes" tabIndex={0} onKeyDown={onKey}>
      {shown.length === 0 ? (
        <p className="takes-empty">Takes you record show up here. Drag one into your DAW to keep it.</p>
      ) : (
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div key={shown[item.index].id} style={{ position: "absolute", top: 0, left: 0, right: 0, height: ROW, transform: `translateY(${item.start}px)` }}>
              <TakeRow take={shown[item.index]} compact={compact} waveWidth={waveWidth} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
