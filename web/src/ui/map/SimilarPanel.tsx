// The Similar sounds list beside the map: the target, how to compare, and the results.

import { File as FileIcon, GripVertical, Mic, Pause, Play, Search } from "lucide-react";
import { useEffect, useRef } from "react";
import type { Sample } from "../../api/types";
import { useLibrary } from "../../stores/library";
import { openMenuUnder } from "../../stores/menu";
import { usePlayer } from "../../stores/player";
import { similarAspectOf, usePrefs } from "../../stores/prefs";
import { SmallWave } from "../draw/ListWaveform";
import { grouped } from "../format";
import { dragRow, sampleContextMenu } from "../sampleActions";
import { useMap } from "./mapStore";
import { useSimilar } from "./similarStore";
import { aspectChoices, describeSample, folderLine, similarTexts } from "./texts";

function PlayButton({ row, onBefore }: { row: Sample; onBefore?: () => void }) {
  const on = usePlayer((s) => s.id === row.id && s.status === "playing");
  return (
    <button
      type="button"
      className="icon-button small"
      aria-label={on ? `Pause ${row.name}` : `Play ${row.name}`}
      onClick={(e) => {
        e.stopPropagation();
        onBefore?.();
        usePlayer.getState().toggle(row);
      }}
    >
      {on ? <Pause size={14} /> : <Play size={14} />}
    </button>
  );
}

function TargetBlock() {
  const target = useSimilar((s) => s.target);
  const bpmFixed = usePrefs((s) => s.bpmFixed);
  const songs = usePrefs((s) => s.songsOnly === true);
  if (!target) return <p className="similar-empty-target">{similarTexts(songs).noTarget}</p>;
  if (target.kind === "recording")
    return (
      <div className="similar-target">
        <Mic size={18} />
        <div className="similar-target-text">
          <div className="similar-name">Your recording</div>
          <div className="similar-sub">From the microphone</div>
        </div>
      </div>
    );
  if (target.kind === "file")
    return (
      <div className="similar-target">
        <FileIcon size={18} />
        <div className="similar-target-text">
          <div className="similar-name">{target.name}</div>
          <div className="similar-sub">{target.what ?? "Dropped file"}</div>
        </div>
      </div>
    );
  const row = target.row;
  return (
    <div
      className="similar-target"
      draggable={row.online !== false}
      onDragStart={(e) => {
        e.preventDefault();
        void dragRow(row);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        sampleContextMenu(e.clientX, e.clientY, row, -1);
      }}
    >
      <div className="similar-target-head">
        <PlayButton row={row} />
        <div className="similar-target-text">
          <div className="similar-name" title={row.path}>
            {row.name}
          </div>
          <div className="similar-sub">{folderLine(row)}</div>
        </div>
        <span className="drag-handle" title="Drag into your DAW">
          <GripVertical size={14} />
        </span>
      </div>
      <SmallWave sample={row} strong={false} className="similar-wave" />
      <div className="similar-sub">{describeSample(row, bpmFixed)}</div>
    </div>
  );
}

// A level of null pulses across the whole bar.
function LevelBar({ value }: { value: number | null }) {
  const width = value === null ? 1 : Math.max(0, Math.min(1, value));
  return (
    <span className={`level-bar${value === null ? " pulsing" : ""}`} aria-hidden>
      <span style={{ width: `${width * 100}%` }} />
    </span>
  );
}

function RecordButton() {
  const recording = useSimilar((s) => s.recording);
  const songs = usePrefs((s) => s.songsOnly === true);
  const { startRecording, stopRecording } = useSimilar.getState();
  if (recording)
    return (
      <button type="button" className="button similar-record on" title="Stop and search" onClick={stopRecording}>
        <Mic size={14} aria-hidden />
        {`Listening… ${recording.seconds.toFixed(1)} s`}
        <LevelBar value={Math.sqrt(Math.max(0, recording.level)) * 1.8} />
      </button>
    );
  return (
    <button
      type="button"
      className="button similar-record"
      title={similarTexts(songs).record}
      onClick={() => void startRecording()}
    >
      <Mic size={14} aria-hidden />
      Find by recording
    </button>
  );
}

function ScopeButton() {
  const sourceId = useSimilar((s) => s.sourceId);
  const sources = useLibrary((s) => s.sources);
  const name = sourceId === null ? "All sources" : (sources.find((s) => s.id === sourceId)?.name ?? "All sources");
  return (
    <button
      type="button"
      className="button similar-scope"
      aria-haspopup="menu"
      onClick={(e) =>
        openMenuUnder(
          e.currentTarget,
          () => [
            { label: "All sources", checked: useSimilar.getState().sourceId === null, onSelect: () => useSimilar.getState().setScope(null) },
            "separator",
            ...useLibrary.getState().sources.map((s) => ({
              label: s.name,
              checked: useSimilar.getState().sourceId === s.id,
              onSelect: () => useSimilar.getState().setScope(s.id),
            })),
          ],
          "right",
          e.detail === 0,
        )
      }
    >
      {name}
    </button>
  );
}

export function SimilarPanel() {
  const s = useSimilar();
  const aspect = usePrefs(similarAspectOf);
  const songs = usePrefs((p) => p.songsOnly === true);
  const texts = similarTexts(songs);
  const bpmFixed = usePrefs((p) => p.bpmFixed);
  const hovered = useMap((m) => m.hovered);
  const list = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    if (s.index < 0) return;
    list.current?.querySelector(`[data-index="${s.index}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [s.index]);

  let empty: string | null = null;
  if (!s.items.length) {
    if (!s.target) empty = texts.start;
    else empty = s.loading ? "Finding similar sounds…" : (s.message ?? texts.none);
  }

  return (
    <aside className="similar-panel" aria-label="Similar sounds" data-similar-drop>
      <div className="similar-head">Similar to</div>
      <TargetBlock />
      <div className="segmented similar-aspect" role="radiogroup" aria-label="Compare by">
        {aspectChoices(songs).map((a) => (
          <button key={a.value} type="button" role="radio" aria-checked={aspect === a.value} title={a.title} onClick={() => s.setAspect(a.value)}>
            {a.label}
          </button>
        ))}
      </div>
      <div className="similar-list" role="list" aria-label="Similar sounds" ref={list} style={{ opacity: s.loading && s.items.length ? 0.6 : 1 }}>
        {empty !== null && <p className="similar-message">{empty}</p>}
        {s.items.map((item, i) => (
          <div
            key={item.row.id}
            role="listitem"
            data-index={i}
            className={`similar-row${i === s.index ? " active" : ""}`}
            style={{ opacity: item.row.online === false ? 0.45 : 1 }}
            draggable
            onClick={() => s.select(i, true)}
            onContextMenu={(e) => {
              e.preventDefault();
              s.select(i, false);
              sampleContextMenu(e.clientX, e.clientY, item.row, -1);
            }}
            onDragStart={(e) => {
              e.preventDefault();
              s.select(i, false);
              void dragRow(item.row);
            }}
          >
            <PlayButton row={item.row} onBefore={() => s.select(i, false)} />
            <div className="similar-row-text">
              <div className="similar-name">{item.row.name}</div>
              <div className="similar-sub" title={folderLine(item.row)}>
                {describeSample(item.row, bpmFixed)}
              </div>
            </div>
            <button
              type="button"
              className="icon-button small similar-like"
              title="Find sounds like this one"
              aria-label={`Find sounds similar to ${item.row.name}`}
              onClick={(e) => {
                e.stopPropagation();
                useSimilar.getState().find(item.row);
              }}
            >
              <Search size={13} />
            </button>
            <span className="score-bar" aria-hidden>
              <span style={{ width: `${Math.max(0, Math.min(1, item.score)) * 100}%` }} />
            </span>
            <span className="score" title="Match score for the selected comparison">
              {item.score.toFixed(2)}
            </span>
          </div>
        ))}
        {s.items.length > 0 && s.pending > 0 && (
          <p className="similar-message">Brimloft Rururazer is still listening to {grouped(s.pending)} samples; results get better as it goes.</p>
        )}
      </div>
      {hovered && (
        <div className="similar-hover-card">
          <div className="similar-name">
            <span className="hover-dot" style={{ background: hovered.color }} /> {hovered.row.name}.{hovered.row.ext}
          </div>
          <div className="similar-sub">{folderLine(hovered.row)}</div>
          <SmallWave sample={hovered.row} strong={false} className="similar-hover-wave" />
          <div className="similar-sub">{describeSample(hovered.row, bpmFixed)}</div>
        </div>
      )}
      <div className="similar-foot">
        <RecordButton />
        <ScopeButton />
      </div>
    </aside>
  );
}
