// Settings › Recording: the shortcut from anywhere, hidden apps, the take file format,
// what happens to unsaved takes, and where saved takes go.

import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { revealInFolder } from "../../host/desktop";
import { useHostFeatures } from "../../host/features";
import { usePrefs } from "../../stores/prefs";
import type { Retention } from "../../api/types";
import { useRecordSettings } from "../../stores/recordSettings";
import { toastError } from "../../stores/toasts";
import { Choice } from "../controls";
import { RETENTION_CHOICES } from "../record/TakesList";
import { PRODUCT } from "../record/texts";
import { recordPress, shortcutText } from "./recordShortcut";

type RowProps = { label: string; hint?: ReactNode; block?: boolean; children: ReactNode };

function ShortcutRecorder() {
  const shortcut = useRecordSettings((s) => s.settings?.shortcut ?? null);
  const [listening, setListening] = useState(false);
  const [hint, setHint] = useState<string | null>(null);
  const stop = () => {
    setListening(false);
    setHint(null);
  };
  const shown = shortcut ? shortcutText(shortcut) : null;
  const label = listening ? "Press the keys for the shortcut, or Escape to cancel" : shown ? `Shortcut ${shown}. Change` : "Set a shortcut";
  return (
    <span className="shortcut-recorder">
      <button
        type="button"
        className={`button${listening ? " listening" : ""}`}
        aria-label={label}
        onClick={() => setListening(true)}
        onBlur={stop}
        onKeyDown={(e) => {
          if (!listening) return;
          e.preventDefault();
          e.stopPropagation();
          const step = recordPress(e);
          if (step.kind === "cancel") stop();
          else if (step.kind === "hint") setHint(step.text);
          else if (step.kind === "accept") {
            stop();
            void useRecordSettings.getState().setShortcut(step.shortcut);
          }
        }}
      >
        {listening ? "Press keys…" : (shown ?? "Set shortcut…")}
      </button>
      {shortcut && !listening && (
        <button type="button" className="button" onClick={() => void useRecordSettings.getState().setShortcut(null)}>
          Remove the shortcut
        </button>
      )}
      {listening && hint && <span className="settings-hint">{hint}</span>}
    </span>
  );
}

export function RecordingSection({ Row }: { Row: ComponentType<RowProps> }) {
  const settings = useRecordSettings((s) => s.settings);
  const hidden = usePrefs((s) => s.recordHiddenApps);
  // Keys from anywhere are grabbed for the program's own window; a browser tab has none.
  const ownWindow = useHostFeatures((s) => s.features?.windowControls !== false);
  useEffect(() => {
    void useRecordSettings.getState().loadSettings();
  }, []);
  return (
    <section>
      <h3>Recording</h3>
      {ownWindow ? (
        <Row label="Shortcut from anywhere" hint="Arms, records and stops even while your DAW has focus. Pick keys your DAW doesn't use.">
          <ShortcutRecorder />
        </Row>
      ) : (
        <Row label="Shortcut from anywhere" hint="Shortcuts from anywhere aren't available in a browser tab.">
          {null}
        </Row>
      )}
      <Row
        label="Hidden apps"
        hint={hidden.length ? hidden.join(", ") : "Apps that never make a sound worth keeping. Point at one in the list of what to record and click its eye to hide it."}
      >
        <button type="button" className="button" disabled={!hidden.length} onClick={() => usePrefs.getState().set({ recordHiddenApps: [] })}>
          Show all
        </button>
      </Row>
      <Row label="File format" hint="WAV at the source's own sample rate, never resampled. 32-bit float keeps sound that goes past full scale in other apps.">
        <Choice
          label="File format"
          value={settings?.format ?? "24"}
          options={[
            { value: "24", label: "24-bit" },
            { value: "float", label: "32-bit float" },
          ]}
          onChange={(format) => void useRecordSettings.getState().setSettings({ format })}
        />
      </Row>
      <Row label="Unsaved takes" hint="Takes you save, or drag into your DAW, stay in Recordings whatever you pick. Even cleared takes go to the Trash.">
        <select
          aria-label="Unsaved takes"
          value={settings?.retention ?? "keep"}
          onChange={(e) => void useRecordSettings.getState().setSettings({ retention: e.target.value as Retention })}
        >
          {RETENTION_CHOICES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
      </Row>
      <Row label="Saved takes" hint={settings ? <span className="mono">{settings.recordings}</span> : null}>
        <button type="button" className="button" disabled={!settings} onClick={() => settings && revealInFolder(settings.recordings).catch(toastError)}>
          Show in folder
        </button>
      </Row>
      <p className="settings-hint">
        Saved takes go to Recordings in your saved sounds folder, which {PRODUCT} adds to your library, so they're searchable like any other sample. Change that folder under Saved sounds.
      </p>
    </section>
  );
}
