import { GripVertical, Pause, Play, Star } from "lucide-react";
import { type MouseEvent as ReactMouseEvent } from "react";
import { useElementWidth } from "./useElementWidth";
import type { Sample } from "../api/types";
import { keyMark, SUBDIVISION_NAMES, tempoMark, tempoText, sourceText } from "../music/keys";
import { activeFilterCount, fetchRowsForAction, useBrowser } from "../stores/browser";
import { dragSamples } from "../stores/drag";
import { toastError } from "../stores/toasts";
import { useLibrary } from "../stores/library";
import { openMenuAt } from "../stores/menu";
import { usePlayer } from "../stores/player";
import { usePrefs } from "../stores/prefs";
import { useProject } from "../stores/project";
import {
  bitsCell,
  cellWidth,
  channelsCell,
  folderLine,
  keyFitOf,
  lengthCell,
  localDate,
  localDateTime,
  loudnessCell,
  playsCell,
  rateCell,
  readColumns,
  referenceKey,
  rowLayout,
  tagsCell,
  type Column,
  type ReferenceKey,
  type RowLayout,
} from "./columns";
import { useResultList } from "./rows";
import { dragRow, sampleContextMenu, selectionMenu } from "./sampleActions";
import { midiCount } from "./CategoryBar";
import { ColumnHeader } from "./ColumnHeader";
import { FailedList } from "./FailedList";
import { grouped } from "./format";
import { ListWaveform } from "./draw/ListWaveform";

const ROW_HEIGHT = 44;
const OVERSCAN = 12;

function useReference(): ReferenceKey | null {
  const filterKey = useBrowser((s) => s.filters.key);
  const projectKey = useProject((s) => s.key);
  return referenceKey(filterKey, projectKey);
}

// The full window's list of results, with the columns the user chose.
export function SampleList() {
  const { parentRef, virtualizer, items, total } = useResultList(ROW_HEIGHT, OVERSCAN);
  const width = useElementWidth(parentRef);
  const stored = usePrefs((s) => s.listColumns);
  const reference = useReference();
  const layout = rowLayout(readColumns(stored), width, reference !== null);
  const failed = useBrowser((s) => s.failed);
  return (
    <div ref={parentRef} className="sample-list" data-testid="sample-list" role="listbox" aria-label="Samples">
      {total === 0 ? (
        <EmptyList />
      ) : failed !== null && total === null ? (
        <FailedList reason={failed} />
      ) : (
        <div style={{ width: layout.width }} className={layout.width > width ? "rows-overflowing" : undefined}>
          <ColumnHeader layout={layout} overflowing={layout.width > width} />
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {items.map((item) => (
              <div key={item.key} style={{ position: "absolute", top: 0, left: 0, width: layout.width, height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }}>
                <SampleRow index={item.index} layout={layout} reference={reference} />
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

const EMPTY_BY_VIEW: Record<string, [string, string]> = {
  favorites: ["No favorites yet", "Press F or click the star on any sample to keep it here."],
  collection: ["This collection is empty", "Right-click a sample and choose Add to collection, or drag samples onto the collection."],
  "recent-played": ["Nothing played yet", "Samples you preview show up here, newest first."],
  "recent-added": ["Nothing new this week", "Samples added to your folders in the last 7 days show up here."],
};

// A folder or a search that holds only MIDI files lists nothing until they are asked for.
function MidiHint() {
  const midi = useBrowser((s) => (s.kind === "all" ? midiCount(s.facets) : 0));
  if (!midi) return null;
  return (
    <button type="button" className="button" onClick={() => useBrowser.getState().setKind("midi")}>
      {midi === 1 ? "Show the MIDI file" : `Show the ${grouped(midi)} MIDI files`}
    </button>
  );
}

function EmptyList() {
  const searching = useBrowser((s) => s.text !== "" || s.categories.length > 0 || activeFilterCount(s.filters) > 0);
  const view = useBrowser((s) => s.view.type);
  const midiOnly = useBrowser((s) => s.kind === "midi");
  const midiBeside = useBrowser((s) => s.kind === "all" && midiCount(s.facets) > 0);
  if (midiBeside && !searching) {
    return (
      <div className="list-empty">
        <h2>Only MIDI files here</h2>
        <p>MIDI files are listed on their own, under MIDI files.</p>
        <MidiHint />
      </div>
    );
  }
  if (midiOnly && !searching) {
    return (
      <div className="list-empty">
        <h2>No MIDI files here</h2>
        <p>MIDI files in your folders show up here once they're indexed.</p>
      </div>
    );
  }
  if (searching) {
    return (
      <div className="list-empty">
        <h2>Nothing matches</h2>
        <p>Try fewer words, or clear the filters to widen the search.</p>
        <button
          type="button"
          className="button"
          onClick={() => {
            const b = useBrowser.getState();
            b.setText("");
            b.clearAll();
          }}
        >
          Clear search and filters
        </button>
        <MidiHint />
      </div>
    );
  }
  const [title, text] = EMPTY_BY_VIEW[view] ?? ["No samples here yet", "Samples appear as soon as they're indexed."];
  return (
    <div className="list-empty">
      <h2>{title}</h2>
      <p>{text}</p>
    </div>
  );
}

function SampleRow({ index, layout, reference }: { index: number; layout: RowLayout; reference: ReferenceKey | null }) {
  const row = useBrowser((s) => s.rowAt(index));
  const selected = useBrowser((s) => s.selectedIndex === index);
  const picked = useBrowser((s) => (row ? s.picked.includes(row.id) : false));
  const playing = usePlayer((s) => row !== undefined && s.id === row.id && (s.status === "playing" || s.status === "loading"));
  const bpmFixed = usePrefs((s) => s.bpmFixed);
  const sourceName = useLibrary((s) => (row ? (s.sources.find((x) => x.id === row.sourceId)?.name ?? null) : null));
  if (!row) {
    return (
      <div className="sample-row placeholder" style={{ height: ROW_HEIGHT }}>
        <div className="placeholder-bar" />
        <div className="placeholder-bar short" />
      </div>
    );
  }
  const b = useBrowser.getState;
  const offline = row.online === false;
  const unreadable = Number(row.status) === 2;
  const waveVisible = layout.waveform > 0;
  const onName = (e: ReactMouseEvent) => {
    if (e.shiftKey) void b().pickRange(index, e.ctrlKey || e.metaKey);
    else if (e.ctrlKey || e.metaKey) b().togglePick(row, index);
    else b().selectRow(row, index);
  };
  return (
    <div
      className={`sample-row${selected ? " selected" : ""}${picked ? " picked" : ""}${offline ? " offline" : ""}`}
      style={{ height: ROW_HEIGHT }}
      role="option"
      aria-selected={selected || picked}
      data-sample-row={index}
      title={offline ? "This sample's drive isn't connected" : undefined}
      draggable={!offline}
      onContextMenu={(e) => {
        e.preventDefault();
        if (picked) {
          openMenuAt(e.clientX, e.clientY, selectionMenu);
          return;
        }
        b().selectRow(row, index, { play: false });
        sampleContextMenu(e.clientX, e.clientY, row, index);
      }}
      onDragStart={(e) => {
        e.preventDefault();
        if (picked) {
          void fetchRowsForAction().then(dragSamples).catch(toastError);
          return;
        }
        b().selectRow(row, index, { play: false });
        void dragRow(row);
      }}
    >
      <button
        type="button"
        className="round-button"
        aria-label={`${playing ? "Pause" : "Play"} ${row.name}`}
        onClick={(e) => {
          e.stopPropagation();
          b().selectRow(row, index, { play: false });
          usePlayer.getState().toggle(row);
        }}
      >
        {playing ? <Pause size={14} /> : <Play size={14} />}
      </button>
      <button
        type="button"
        className={`star${row.favorite ? " on" : ""}${row.favorite || selected ? " shown" : ""}`}
        aria-label={row.favorite ? `Remove ${row.name} from favorites` : `Add ${row.name} to favorites`}
        onClick={() => void b().toggleFavorite(row)}
      >
        <Star size={14} fill={row.favorite ? "currentColor" : "none"} />
      </button>
      <button
        type="button"
        className="name-cell row-name"
        style={{ flexBasis: layout.name, minWidth: layout.name }}
        onClick={onName}
        onDoubleClick={(e) => {
          if (!e.shiftKey && !e.ctrlKey && !e.metaKey) void usePlayer.getState().play(row, 0);
        }}
      >
        <span className="ellipsis">
          {row.name}
          <span className="dim">.{row.ext}</span>
        </span>
        <span className="ellipsis folder-line">
          {unreadable && !waveVisible ? `Can't read this file · ${folderLine(row, sourceName)}` : folderLine(row, sourceName)}
        </span>
      </button>
      {layout.columns.map((c) => (
        <Cell key={c.id} column={c} row={row} width={cellWidth(c, layout)} bpmFixed={bpmFixed} reference={reference} selected={selected} />
      ))}
      {/* The chooser's column: as wide as the header's column chooser, so the header's
          columns lie over the rows'. */}
      <span className="drag-handle" title={offline ? undefined : "Drag into your DAW"} aria-hidden>
        {!offline && <GripVertical size={14} />}
      </span>
    </div>
  );
}

const PENDING = <span className="pending">…</span>;

function Cell({
  column,
  row,
  width,
  bpmFixed,
  reference,
  selected,
}: {
  column: Column;
  row: Sample;
  width: number;
  bpmFixed: boolean;
  reference: ReferenceKey | null;
  selected: boolean;
}) {
  const waiting = Number(row.status) === 0;
  const cls = `cell${column.align === "right" ? " right" : ""}`;
  const style = { width };
  const wrap = (content: React.ReactNode, title?: string) => (
    <span className={cls} style={style} title={title} data-column={column.id}>
      {content}
    </span>
  );
  const isMidi = row.kind === "midi";
  switch (column.id) {
    case "waveform":
      if (Number(row.status) === 2) return wrap(<span className="dim">Can't read this file</span>);
      if (isMidi && !row.roll && !waiting) return wrap(<span className="dim">No notes</span>);
      return (
        <span className={`${cls} wave-cell`} style={style} data-column={column.id}>
          <ListWaveform sample={row} selected={selected} />
        </span>
      );
    case "category":
      return wrap(row.category ?? (waiting ? PENDING : "—"));
    case "bpm":
      if (row.bpm === null) return wrap(waiting ? PENDING : "—");
      return wrap(tempoMark(row.bpmSource) + tempoText(row.bpm, bpmFixed), sourceText("Tempo", row.bpmSource, isMidi) ?? undefined);
    case "key": {
      if (!row.key) return wrap(waiting ? PENDING : "—");
      const fit = keyFitOf(row, reference);
      const title = [fit?.tooltip, row.camelot, sourceText("Key", row.keySource, isMidi)].filter(Boolean).join(" · ");
      return wrap(
        <>
          {keyMark(row.keySource)}
          {row.key}
          {fit && <span className={`fit-mark fit-${fit.fit}${fit.fit === "off" ? " dim" : ""}`}> {fit.mark}</span>}
        </>,
        title,
      );
    }
    case "subdivision": {
      const sub = row.rhythm?.subdivision ?? null;
      if (sub === null) return wrap(waiting ? PENDING : "—", "Subdivision not detected");
      return wrap(SUBDIVISION_NAMES[sub] ?? String(sub), `${sub} subdivisions per beat`);
    }
    case "length":
      return wrap(lengthCell(row));
    case "created":
      return wrap(localDate(row.created), localDateTime(row.created));
    case "added":
      return wrap(localDate(row.added), localDateTime(row.added));
    case "tags": {
      const t = tagsCell(row.tags);
      return wrap(
        <>
          {t.shown.map((tag) => (
            <span key={tag} className="chip">
              {tag}
            </span>
          ))}
          {t.more && <span className="dim"> {t.more}</span>}
        </>,
        t.tooltip || undefined,
      );
    }
    case "format":
      return wrap(row.ext.toUpperCase());
    case "rate":
      return wrap(rateCell(row.sampleRate));
    case "bits":
      return wrap(bitsCell(row.bitDepth));
    case "channels":
      return wrap(channelsCell(row.channels));
    case "loudness":
      return wrap(loudnessCell(row.loudness));
    case "plays":
      return wrap(playsCell(row.playCount));
    default:
      return wrap(null);
  }
}
