// The record panel's controls, shared with the mini player's strip: the source button and
// chooser, the problem card, the meter with its words, the record button and the options.

import { ChevronDown, Mic } from "lucide-react";
import { useRef, useState, type KeyboardEvent } from "react";
import { api } from "../../api/commands";
import { openMenuUnder, useMenu } from "../../stores/menu";
import { usePrefs } from "../../stores/prefs";
import type { SourceSpec } from "../../api/types";
import { useCaptureSources } from "../../stores/captureSources";
import { currentSource, effectiveThreshold, thresholdInUse, useRecord } from "../../stores/record";
import { toastError } from "../../stores/toasts";
import { Choice, Toggle } from "../controls";
import { sourceMenu, type MenuKind } from "./sourceMenu";
import { TakeMeter } from "./TakeMeter";
import { dbText, meterTexts, parseThreshold, PRODUCT, recordButtonLabel, sourceDetail, sourceName, systemChoiceHint, toDb } from "./texts";

const choose = (s: SourceSpec) => useRecord.getState().setSource(s);

// The menu shows what is known now, looks again at once, and is rebuilt whenever the
// sources change while it is open (the panel looks again every few seconds).
export function openSourceMenu(el: HTMLElement, kind: MenuKind, fromKeyboard = false): number | undefined {
  const state = { hiddenOpen: null as boolean | null };
  openMenuUnder(el, () => sourceMenu(kind, useCaptureSources.getState().sources, state, choose), "left", fromKeyboard);
  const id = useMenu.getState().menu?.id;
  const stopSources = useCaptureSources.subscribe((now, before) => {
    if (now.sources !== before.sources && useMenu.getState().menu?.id === id) useMenu.getState().refresh();
  });
  const stopMenu = useMenu.subscribe((now) => {
    if (now.menu?.id === id) return;
    stopSources();
    stopMenu();
  });
  void useCaptureSources.getState().loadSources();
  return id;
}

export function useSource(): SourceSpec | null {
  usePrefs((s) => JSON.stringify(s.recordSource ?? null));
  return currentSource();
}

export function SourceButton({ compact = false }: { compact?: boolean }) {
  const spec = useSource();
  const sources = useCaptureSources((s) => s.sources);
  const recording = useRecord((s) => s.phase === "recording");
  const detail = sourceDetail(spec, sources);
  return (
    <button
      type="button"
      className={`record-source${compact ? " compact" : ""}`}
      disabled={recording}
      title={recording ? "The source can change after this take" : undefined}
      aria-haspopup="menu"
      onClick={(e) => openSourceMenu(e.currentTarget, null, e.detail === 0)}
    >
      <Mic size={compact ? 13 : 16} aria-hidden />
      <span className="record-source-text">
        <span className="record-source-name ellipsis">{sourceName(spec)}</span>
        {!compact && detail && <span className="record-source-detail ellipsis">{detail}</span>}
      </span>
      <ChevronDown size={14} aria-hidden />
    </button>
  );
}

export function SourceChooser() {
  const sources = useCaptureSources((s) => s.sources);
  const pick = (kind: MenuKind, el: HTMLElement) => {
    if (kind === "system") {
      const s = useCaptureSources.getState().sources;
      if (s?.systemSupported) {
        choose({ kind: "system" });
        return;
      }
      const menu = openSourceMenu(el, "system", false);
      const stop = useCaptureSources.subscribe((now) => {
        if (useMenu.getState().menu?.id !== menu) stop();
        else if (now.sources?.systemSupported) {
          stop();
          choose({ kind: "system" });
          useMenu.getState().close();
        }
      });
      return;
    }
    openSourceMenu(el, kind, false);
  };
  const options: [MenuKind, string, string][] = [
    ["input", "An input", "A mic, or an instrument on your interface"],
    ["app", "One app", "A browser tab, a player, a plugin's standalone"],
    ["system", "Everything you hear", systemChoiceHint(sources)],
  ];
  return (
    <div className="record-chooser">
      <p className="record-chooser-title">What do you want to record?</p>
      {options.map(([kind, label, hint]) => (
        <button key={label} type="button" className="record-choice" aria-haspopup={kind === "system" ? undefined : "menu"} onClick={(e) => pick(kind, e.currentTarget)}>
          <span className="record-choice-label">{label}</span>
          <span className="record-choice-hint">{hint}</span>
        </button>
      ))}
    </div>
  );
}

export function ProblemCard({ compact = false }: { compact?: boolean }) {
  const problem = useRecord((s) => s.problem);
  if (!problem) return null;
  if (compact) return <p className="record-problem compact">{problem.message}</p>;
  return (
    <div className="record-problem" role="alert">
      <p>{problem.message}</p>
      <div className="record-problem-actions">
        {problem.settings && (
          <button type="button" className="button" onClick={() => api.openPrivacySettings(problem.settings!).catch(toastError)}>
            Open settings
          </button>
        )}
        <button type="button" className="button" onClick={() => void useRecord.getState().arm()}>
          Try again
        </button>
      </div>
    </div>
  );
}

export function MeterWithWords({ compact = false }: { compact?: boolean }) {
  const phase = useRecord((s) => s.phase);
  const status = useRecord((s) => s.status);
  const startOnSound = usePrefs((s) => s.recordStartOnSound);
  const stopAfter = usePrefs((s) => s.recordStopAfter);
  const keepGoing = usePrefs((s) => s.recordKeepGoing);
  const t = meterTexts(phase, status, { startOnSound, stopAfter, keepGoing, compact });
  return (
    <div className="record-meter">
      <TakeMeter compact={compact} />
      <span className={`meter-word top-left${t.late ? " late" : ""}`} data-testid="meter-status">
        {t.recordingTime && <span className="rec-dot" aria-hidden />}
        {t.topLeft}
      </span>
      {t.topRight && (
        <span className={`meter-word top-right${t.clipTitle ? " clip" : ""}`} title={t.clipTitle ? "Part of this take reached full scale and may sound distorted" : undefined}>
          {t.topRight}
        </span>
      )}
      {!compact && t.bottomLeft && <span className="meter-word bottom-left">{t.bottomLeft}</span>}
    </div>
  );
}

export function RecordButton({ compact = false }: { compact?: boolean }) {
  const phase = useRecord((s) => s.phase);
  const hasSource = useSource() !== null;
  const startOnSound = usePrefs((s) => s.recordStartOnSound);
  const label = recordButtonLabel(phase, startOnSound);
  const look = phase === "recording" ? "recording" : phase === "armed" ? "armed" : "idle";
  return (
    <button
      type="button"
      className={`record-button ${look}${compact ? " compact" : ""}`}
      aria-label={label}
      title={label}
      disabled={phase === "opening" || !hasSource}
      onClick={() => {
        const r = useRecord.getState();
        if (r.phase === "recording") r.stop();
        else if (r.phase === "armed") r.recordNow();
        else void r.arm();
      }}
    >
      <span className="record-button-mark" aria-hidden />
    </button>
  );
}

function ThresholdControl() {
  const manualDb = usePrefs((s) => s.recordThresholdDb);
  const inUse = usePrefs((s) => thresholdInUse(s));
  const phase = useRecord((s) => s.phase);
  const status = useRecord((s) => s.status);
  const [text, setText] = useState<string | null>(null);
  const dropped = useRef(false);
  const current = Math.round(toDb(effectiveThreshold(manualDb, status)));
  const shown = manualDb !== null || phase === "armed" || phase === "recording" ? dbText(current) : "";
  const r = useRecord.getState;
  const commit = (value: string) => {
    const v = parseThreshold(value);
    if (v !== undefined) r().setThresholdDb(v);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") e.currentTarget.blur();
    else if (e.key === "Escape") {
      dropped.current = true;
      e.currentTarget.blur();
    } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
      const typed = text !== null ? parseThreshold(text) : undefined;
      const from = typeof typed === "number" ? typed : current;
      const next = Math.min(-6, Math.max(-60, Math.round(from) + (e.key === "ArrowUp" ? 1 : -1) * (e.shiftKey ? 6 : 1)));
      setText(dbText(next));
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };
  return (
    <div
      className={`record-threshold${inUse ? "" : " dimmed"}`}
      title={inUse ? "A sound louder than this starts a take, and quieter than this counts as silence" : "Turn on Start on sound or Stop after to use a threshold"}
    >
      <span className="record-option-label">Threshold</span>
      <button
        type="button"
        className="button small"
        aria-pressed={manualDb === null}
        title="Follow the source's noise floor"
        onClick={() => r().setThresholdDb(manualDb === null ? current : null)}
      >
        Auto
      </button>
      <input
        type="text"
        inputMode="decimal"
        className="record-db"
        aria-label="Threshold in dB"
        placeholder="–"
        value={text ?? shown}
        onFocus={() => setText(shown)}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKey}
        onBlur={(e) => {
          if (!dropped.current) commit(e.currentTarget.value);
          dropped.current = false;
          setText(null);
        }}
      />
      <span className="record-db-unit">dB</span>
      {manualDb !== null && (
        <button type="button" className="link-button small" onClick={() => r().setThresholdDb(null)}>
          Follow the noise floor again
        </button>
      )}
    </div>
  );
}

const STOP_AFTER: { value: string; label: string; title: string }[] = [
  { value: "off", label: "Off", title: "Takes keep recording until you stop them" },
  { value: "1", label: "1 s", title: "A second of silence ends a take" },
  { value: "2", label: "2 s", title: "Two seconds of silence end a take" },
  { value: "4", label: "4 s", title: "Four seconds of silence end a take" },
];

export function RecordOptions() {
  const startOnSound = usePrefs((s) => s.recordStartOnSound);
  const stopAfter = usePrefs((s) => s.recordStopAfter);
  const keepGoing = usePrefs((s) => s.recordKeepGoing);
  const recording = useRecord((s) => s.phase === "recording");
  const changed = useRecord.getState().optionsChanged;
  return (
    <div className="record-options">
      <ThresholdControl />
      <span title={recording ? "This take has already started" : undefined}>
        <Toggle on={startOnSound} label="Start on sound" disabled={recording} onChange={(on) => changed({ recordStartOnSound: on })} />
      </span>
      <div className="record-stop-after" title="Seconds of silence that end a take">
        <span className="record-option-label">Stop after</span>
        <Choice
          label="Stop after"
          small
          value={stopAfter === null ? "off" : String(stopAfter)}
          options={STOP_AFTER}
          onChange={(v) => changed({ recordStopAfter: v === "off" ? null : (Number(v) as 1 | 2 | 4) })}
        />
      </div>
      <span title={`After each take, ${PRODUCT} arms again, so every sound becomes its own take`}>
        <Toggle on={keepGoing} label="Keep going" onChange={(on) => changed({ recordKeepGoing: on })} />
      </span>
    </div>
  );
}
