import { useHostFeatures } from "../host/features";
import { Maximize2, Pause, Pin, Play, Star, X } from "lucide-react";
import type { MouseEvent as ReactMouseEvent, RefObject } from "react";
import type { Sample } from "../api/types";
import { keyName, SUBDIVISION_NAMES, tempoText, keyFilterLabel } from "../music/keys";
import { useBrowser, type FilterFields } from "../stores/browser";
import { useLibrary } from "../stores/library";
import { usePlayer } from "../stores/player";
import { usePrefs } from "../stores/prefs";
import { useRecord } from "../stores/record";
import { RecordStrip } from "./record/RecordStrip";
import { TakesList } from "./record/TakesList";
import { useView } from "../stores/view";
import { grouped, lengthText } from "./format";
import { useWindowControls } from "./platform";
import { SearchField } from "./SearchField";
import { MiniPreview } from "./preview/MiniPreview";
import { ProjectControls } from "./project/ProjectControls";
import { dragWindow } from "./TitleBar";
import { WindowControls } from "./WindowControls";
import { useResultList } from "./rows";
import { FailedList } from "./FailedList";
import { dragRow, sampleContextMenu } from "./sampleActions";

export function MiniPlayer({ searchRef }: { searchRef: RefObject<HTMLInputElement | null> }) {
  const onTop = usePrefs((s) => s.miniOnTop);
  const { setMini, setOnTop } = useView.getState();
  const hasSources = useLibrary((s) => s.sources.length > 0);
  const recordOpen = useRecord((s) => s.miniOpen);
  const miniTakes = useRecord((s) => s.miniTakes);
  const controls = useWindowControls();
  const ownWindow = useHostFeatures((s) => s.features?.windowControls !== false);
  return (
    <div className="mini">
      <header className="mini-header" onMouseDown={dragWindow}>
        <div className="titlebar-gap" />
        {ownWindow && (
        <button
          type="button"
          className="icon-button"
          aria-pressed={onTop}
          aria-label="On top"
          title={onTop ? "Staying on top of other windows" : "Keep this window on top of other apps"}
          onClick={() => setOnTop(!onTop)}
        >
          <Pin size={15} />
        </button>
        )}
        <button type="button" className="icon-button" aria-label="Back to the full window" title="Back to the full window" onClick={() => setMini(false)}>
          <Maximize2 size={15} />
        </button>
        {controls && <WindowControls platform={controls} />}
      </header>
      {recordOpen && <RecordStrip />}
      {hasSources || recordOpen ? (
        <>
          {recordOpen && miniTakes ? <TakesList compact /> : hasSources ? <MiniList searchRef={searchRef} /> : <div className="mini-filler" />}
          <MiniPreview />
        </>
      ) : (
        <div className="mini-empty">
          <h2>No samples yet</h2>
          <p>Add your sample folders in the full window first.</p>
          <button type="button" className="button primary" onClick={() => setMini(false)}>
            Open the full window
          </button>
        </div>
      )}
    </div>
  );
}

function MiniList({ searchRef }: { searchRef: RefObject<HTMLInputElement | null> }) {
  const { parentRef, virtualizer, items, total } = useResultList(56, 10);
  const failed = useBrowser((s) => s.failed);
  return (
    <>
      <div className="mini-top">
        <SearchField ref={searchRef} placeholder="Search samples" label="Search samples" />
        <ProjectControls mini />
        <MiniFilterChips />
      </div>
      <div ref={parentRef} style={{ flex: 1, overflow: "auto", minHeight: 0 }} data-testid="mini-list">
        {total === 0 ? (
          <div className="list-empty">Nothing matches. Try fewer words.</div>
        ) : failed !== null && total === null ? (
          <FailedList reason={failed} compact />
        ) : (
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {items.map((item) => (
              <div key={item.key} style={{ position: "absolute", top: 0, left: 0, right: 0, height: 56, transform: `translateY(${item.start}px)` }}>
                <MiniRow index={item.index} />
              </div>
            ))}
          </div>
        )}
      </div>
    </>
  );
}

export function rowFacts(row: Sample, bpmFixed: boolean): string {
  const key = row.keyPc !== null && row.keyMode !== null ? keyName(row.keyPc, row.keyMode as 0 | 1 | 2) : null;
  const parts: string[] = [];
  if (row.kind === "oneshot") parts.push(lengthText(row.duration));
  else {
    const t = tempoText(row.bpm, bpmFixed);
    if (t !== "—") parts.push(t);
  }
  if (key) parts.push(key);
  return parts.join(" · ");
}

function MiniRow({ index }: { index: number }) {
  const row = useBrowser((s) => s.rowAt(index));
  const selected = useBrowser((s) => s.selectedIndex === index);
  const playing = usePlayer((s) => row !== undefined && s.id === row.id && (s.status === "playing" || s.status === "loading"));
  const bpmFixed = usePrefs((s) => s.bpmFixed);
  if (!row) {
    return (
      <div className="mini-row" style={{ height: 56 }}>
        <div className="placeholder-bar" />
      </div>
    );
  }
  const b = useBrowser.getState;
  const onPlayButton = (e: ReactMouseEvent) => {
    e.stopPropagation();
    b().selectRow(row, index, { play: false });
    usePlayer.getState().toggle(row);
  };
  return (
    <div
      className={`mini-row${selected ? " selected" : ""}${row.online === false ? " offline" : ""}`}
      style={{ height: 56 }}
      draggable={row.online !== false}
      onClick={() => b().selectRow(row, index)}
      onDoubleClick={() => void usePlayer.getState().play(row)}
      onContextMenu={(e) => {
        e.preventDefault();
        b().selectRow(row, index, { play: false });
        sampleContextMenu(e.clientX, e.clientY, row);
      }}
      onDragStart={(e) => {
        e.preventDefault();
        b().selectRow(row, index, { play: false });
        void dragRow(row);
      }}
    >
      <button type="button" className="round-button" aria-label={playing ? "Pause" : "Play"} onClick={onPlayButton}>
        {playing ? <Pause size={14} /> : <Play size={14} />}
      </button>
      <div className="body">
        <div className="name-line">
          <span className="ellipsis">{row.name}</span>
          <span className="facts">{rowFacts(row, bpmFixed)}</span>
        </div>
      </div>
      <button
        type="button"
        className={`star${row.favorite ? " on" : ""}`}
        aria-label={row.favorite ? "Remove from favorites" : "Add to favorites"}
        onClick={(e) => {
          e.stopPropagation();
          void b().toggleFavorite(row);
        }}
      >
        <Star size={14} fill={row.favorite ? "currentColor" : "none"} />
      </button>
    </div>
  );
}

function rangeText(lo: number | null, hi: number | null, unit: string): string {
  if (lo !== null && hi !== null) return `${lo}–${hi}${unit}`;
  if (lo !== null) return `>${lo}${unit}`;
  return `<${hi}${unit}`;
}

function MiniFilterChips() {
  const filters = useBrowser((s) => s.filters);
  const total = useBrowser((s) => s.total);
  const setFilters = useBrowser((s) => s.setFilters);
  const chips: { key: string; label: string; clear: Partial<FilterFields> }[] = [];
  if (filters.bpmMin !== null || filters.bpmMax !== null) {
    chips.push({ key: "bpm", label: rangeText(filters.bpmMin, filters.bpmMax, " BPM"), clear: { bpmMin: null, bpmMax: null, halfDouble: false } });
  }
  for (const s of filters.subdivisions) {
    chips.push({ key: `sub${s}`, label: SUBDIVISION_NAMES[s] ?? String(s), clear: { subdivisions: filters.subdivisions.filter((x) => x !== s) } });
  }
  if (filters.key) {
    const k = filters.key;
    chips.push({ key: "key", label: keyFilterLabel({ pc: k.pc, mode: k.mode as 0 | 1, compatible: k.compatible }).replace(" + compatible", " +"), clear: { key: null } });
  }
  if (filters.durMin !== null || filters.durMax !== null) {
    chips.push({ key: "dur", label: rangeText(filters.durMin, filters.durMax, " s"), clear: { durMin: null, durMax: null } });
  }
  for (const t of filters.tags) chips.push({ key: `tag${t}`, label: t, clear: { tags: filters.tags.filter((x) => x !== t) } });
  return (
    <div className="mini-chips">
      {chips.map((c) => (
        <span className="chip" key={c.key}>
          {c.label}
          <button type="button" className="link-button" aria-label={`Remove ${c.label}`} onClick={() => setFilters(c.clear)}>
            <X size={11} />
          </button>
        </span>
      ))}
      {total !== null && <span className="result-count">{grouped(total)}</span>}
    </div>
  );
}
