// Every setting the user can change, section by section.

import { Folder, X } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { api } from "../../api/commands";
import type { Source } from "../../api/types";
import { ACCENTS, accentPalette } from "../../appearance/palette";
import { MONO_FONTS, SANS_FONTS, type FontChoice } from "../../appearance/fonts";
import { revealInFolder } from "../../host/desktop";
import { useConfirm } from "../../stores/dialogs";
import { useLibrary } from "../../stores/library";
import { clockStatusText, setMidiClockFollow, setMidiOut, setMidiVoiceChoice, useMidiClock, useMidiOut, OWN_PORT_NAME } from "../../stores/midi";
import { DEFAULT_PREFS, resetPrefFields, UI_SCALES, usePrefs, type Prefs } from "../../stores/prefs";
import { toastError } from "../../stores/toasts";
import { useView } from "../../stores/view";
import { Choice } from "../controls";
import { Dialog } from "../Dialog";
import { grouped } from "../format";
import { chooseFolders, pickSavedSoundsDir } from "../sidebar/chooseFolders";
import { shortcutGroups } from "../keys/shortcuts";
import { UpdatesSection } from "../updates/UpdateViews";
import { ExcludeFoldersDialog } from "./ExcludeFoldersDialog";
import type { FontList, InstalledFont } from "./fontPicker";
import { InstalledFontPicker } from "./InstalledFontPicker";
import { RecordingSection } from "./RecordingSection";
import { RendersRow } from "./RendersRow";
import { namesFrom, portOptions } from "./options";

const MOD = "Ctrl";
const ALT = "Alt";

function Row({ label, hint, block, children }: { label: string; hint?: ReactNode; block?: boolean; children: ReactNode }) {
  return (
    <div className={`settings-row${block ? " block" : ""}`}>
      <div className="settings-label">
        <div>{label}</div>
        {hint && <div className="settings-hint">{hint}</div>}
      </div>
      <div className="settings-control">{children}</div>
    </div>
  );
}

const Switch = ({ label, pref }: { label: string; pref: keyof Prefs }) => {
  const on = usePrefs((s) => s[pref] as boolean);
  return <input type="checkbox" role="switch" aria-label={label} checked={on} onChange={(e) => usePrefs.getState().set({ [pref]: e.target.checked } as Partial<Prefs>)} />;
};

function FontCards({ list, sample, value, onPick }: { list: FontChoice[]; sample: string; value: string; onPick: (key: string) => void }) {
  return (
    <div className="font-cards">
      {list.map((f) => (
        <button key={f.key} type="button" className={`font-card${value === f.key ? " on" : ""}`} aria-pressed={value === f.key} title={f.title} onClick={() => onPick(f.key)}>
          <span className="font-sample" style={{ fontFamily: f.stack }}>
            {sample}
          </span>
          <span className="font-name">{f.label}</span>
        </button>
      ))}
    </div>
  );
}

function Appearance() {
  const p = usePrefs();
  const [fonts, setFonts] = useState<FontList>(null);
  useEffect(() => {
    api.installedFonts().then(
      (list) => setFonts(list as unknown as InstalledFont[]),
      () => setFonts("error"),
    );
  }, []);
  return (
    <section>
      <h3>Appearance</h3>
      <Row label="Theme">
        <Choice
          label="Theme"
          value={p.theme}
          onChange={(theme) => p.set({ theme })}
          options={[
            { value: "system", label: "System" },
            { value: "dark", label: "Black dark" },
            { value: "light", label: "Paper light" },
          ]}
        />
      </Row>
      <Row label="Accent">
        <div className="swatches" role="radiogroup" aria-label="Accent color">
          {ACCENTS.map((a) => (
            <button key={a.key} type="button" role="radio" aria-checked={p.accent === a.key} title={a.label} aria-label={a.label} className="swatch" style={{ background: accentPalette(...a.brand)[400] }} onClick={() => p.set({ accent: a.key })} />
          ))}
        </div>
      </Row>
      <Row label="Interface size" hint={`Or ${MOD}+ and ${MOD}− anywhere.`}>
        <Choice small label="Interface size" value={p.uiScale} onChange={(uiScale) => p.set({ uiScale })} options={UI_SCALES.map((s) => ({ value: s, label: `${Math.round(s * 100)}%` }))} />
      </Row>
      <Row label="Interface font" hint="Names, labels and menus." block>
        <FontCards list={SANS_FONTS} sample="Aa" value={p.sansFont} onPick={(sansFont) => p.set({ sansFont })} />
        <InstalledFontPicker slot="Interface font" fonts={fonts} mono={false} fallback="Instrument Sans" chosen={p.sansInstalled} inUse={p.sansFont === "installed"} onPick={(f) => p.set({ sansFont: "installed", sansInstalled: f })} />
      </Row>
      <Row label="Numbers font" hint="Tempos, keys, times and file paths." block>
        <FontCards list={MONO_FONTS} sample="0:02.61" value={p.monoFont} onPick={(monoFont) => p.set({ monoFont })} />
        <InstalledFontPicker slot="Numbers font" fonts={fonts} mono fallback="Geist Mono" chosen={p.monoInstalled} inUse={p.monoFont === "installed"} onPick={(f) => p.set({ monoFont: "installed", monoInstalled: f })} />
      </Row>
      <Row label="Tempos with two decimals" hint="124.00 and 123.80 everywhere. Off, decimals show only when a tempo has them: 124, 123.8, 123.45.">
        <Switch label="Tempos with two decimals" pref="bpmFixed" />
      </Row>
    </section>
  );
}

function Playback() {
  const voice = usePrefs((s) => s.midiVoice);
  const miniOnTop = usePrefs((s) => s.miniOnTop);
  const [out, setOut] = useState<{ devices: string[]; current: string | null }>({ devices: [], current: null });
  useEffect(() => {
    api.outputDevices().then(
      (a) => setOut(a as { devices: string[]; current: string | null }),
      () => setOut({ devices: [], current: null }),
    );
  }, []);
  return (
    <section>
      <h3>Playback</h3>
      <Row label="Play on select" hint="Preview a sample as soon as you select it.">
        <Switch label="Play on select" pref="autoplay" />
      </Row>
      <Row label="Play next" hint="When a sample ends, the next one in the list plays. Loops play once while this is on.">
        <Switch label="Play next" pref="playNext" />
      </Row>
      <Row label="Loop loops" hint="Loops repeat until you stop them.">
        <Switch label="Loop loops" pref="loopLoops" />
      </Row>
      <Row label="Loop one-shots">
        <Switch label="Loop one-shots" pref="loopShots" />
      </Row>
      <Row label="MIDI files play on" hint="The voice for a MIDI file's notes. Drum parts play one-shots from your library.">
        <Choice
          label="MIDI files play on"
          value={voice}
          onChange={setMidiVoiceChoice}
          options={[
            { value: "keys", label: "Keys" },
            { value: "pad", label: "Pad" },
            { value: "pluck", label: "Pluck" },
          ]}
        />
      </Row>
      <Row label="Mini player stays on top" hint="Keeps the mini player above your DAW.">
        <input type="checkbox" role="switch" aria-label="Mini player stays on top" checked={miniOnTop} onChange={(e) => useView.getState().setOnTop(e.target.checked)} />
      </Row>
      <Row label="Output" hint="Where previews play. Your DAW's output isn't affected.">
        <select
          aria-label="Audio output"
          value={out.current ?? ""}
          onChange={(e) => {
            const name = e.target.value || null;
            api.setOutputDevice(name).then(() => setOut((o) => ({ ...o, current: name })), toastError);
          }}
        >
          <option value="">System default</option>
          {out.devices.map((d) => (
            <option key={d} value={d}>
              {d}
            </option>
          ))}
        </select>
      </Row>
    </section>
  );
}

function PortSelect({ label, ports, ownPort, chosen, disabled, reload, onPick }: { label: string; ports: string[]; ownPort: boolean; chosen: string | null; disabled: boolean; reload: () => void; onPick: (p: string | null) => void }) {
  const options = portOptions(ports, ownPort, chosen);
  return (
    <select aria-label={label} disabled={disabled} value={chosen ?? ""} onFocus={reload} onChange={(e) => onPick(e.target.value || null)}>
      {options.map((o) => (
        <option key={`${o.value}|${o.label}`} value={o.value} disabled={o.disabled}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

function MidiOut() {
  const out = useMidiOut();
  const clock = useMidiClock();
  const [howTo, setHowTo] = useState<boolean | null>(null);
  useEffect(() => {
    void useMidiOut.getState().load();
    void useMidiClock.getState().load();
  }, []);
  const loaded = out.output !== null;
  const clockLoaded = clock.clock !== null;
  const p = out.ownPort ? OWN_PORT_NAME : clock.clock?.port || "your clock port";
  const open = howTo ?? clock.status.state === "waiting";
  const bold = <strong>{p}</strong>;
  return (
    <section>
      <h3>MIDI out</h3>
      <Row
        label="Send MIDI files to your DAW"
        hint="Their notes play on the instrument of your DAW's selected track instead of Brimloft Rururazer's sounds. If that track is recording, it records them too."
      >
        <input type="checkbox" role="switch" aria-label="Send MIDI files to your DAW" disabled={!loaded} checked={!!out.output?.enabled} onChange={(e) => void setMidiOut({ enabled: e.target.checked })} />
      </Row>
      <Row
        label="Port"
        hint={
          out.ownPort
            ? `Your DAW lists Brimloft Rururazer as a MIDI input named “${OWN_PORT_NAME}”. You can pick another port instead, like a synth.`
            : "Brimloft Rururazer doesn't make a MIDI port of its own here. Pick the MIDI input of your DAW or of a synth."
        }
      >
        <PortSelect label="MIDI port" ports={out.ports} ownPort={out.ownPort} chosen={out.output?.port ?? null} disabled={!loaded} reload={() => void useMidiOut.getState().load()} onPick={(port) => void setMidiOut({ port })} />
      </Row>
      <Row label="Channel" hint="Channel 1 suits most DAW tracks and synths. The file's own channels keep a drum part on channel 10, for a General MIDI synth.">
        <select aria-label="MIDI channel" disabled={!loaded} value={out.output?.channel ?? ""} onChange={(e) => void setMidiOut({ channel: e.target.value ? Number(e.target.value) : null })}>
          <option value="">The file's own channels</option>
          {Array.from({ length: 16 }, (_, i) => (
            <option key={i + 1} value={i + 1}>
              Channel {i + 1}
            </option>
          ))}
        </select>
      </Row>
      <Row label="Check it" hint="Plays a C major chord through the port. You should hear it on your DAW's selected track.">
        <button type="button" className="button" disabled={!out.output?.enabled} onClick={() => api.testMidiOutput().catch(toastError)}>
          Play a chord
        </button>
      </Row>
      <Row
        label="Follow your DAW's tempo"
        hint="The project tempo follows the MIDI clock your DAW sends while it plays, so Sync and MIDI files keep to its tempo without you typing it in."
      >
        <input type="checkbox" role="switch" aria-label="Follow your DAW's tempo" disabled={!clockLoaded} checked={!!clock.clock?.follow} onChange={(e) => void setMidiClockFollow({ follow: e.target.checked })} />
      </Row>
      {clock.clock?.follow && (
        <div className="clock-status">
          <span className={`clock-dot${clock.status.state === "running" ? " on" : ""}`} aria-hidden />
          {clockStatusText(clock.status)}
        </div>
      )}
      <Row
        label="Clock from"
        hint={
          clock.ownPort
            ? `Your DAW lists Brimloft Rururazer as a MIDI output named “${OWN_PORT_NAME}”. Send clock to it as below.`
            : "Pick the MIDI port your DAW sends clock to, and send clock to it as below."
        }
      >
        <PortSelect label="MIDI clock port" ports={clock.ports} ownPort={clock.ownPort} chosen={clock.clock?.port ?? null} disabled={!clockLoaded} reload={() => void useMidiClock.getState().load()} onPick={(port) => void setMidiClockFollow({ port })} />
      </Row>
      <details className="how-to" open={open} onToggle={(e) => setHowTo((e.currentTarget as HTMLDetailsElement).open)}>
        <summary>How to send clock from your DAW</summary>
        <dl>
          <dt>Ableton Live</dt>
          <dd>Settings › Link, Tempo &amp; MIDI: turn on Sync for the {bold} output.</dd>
          <dt>Cubase</dt>
          <dd>Transport › Project Synchronization Setup: tick {bold} under MIDI Clock Destinations.</dd>
          <dt>FL Studio</dt>
          <dd>Options › MIDI settings: pick {bold} under Output and turn on Send master sync.</dd>
        </dl>
        <p className="settings-hint">Send clock only, not MTC or MMC. DAWs send clock only while they play, so press play after changing the tempo there.</p>
      </details>
    </section>
  );
}

function SourceRow({ s, onExclude }: { s: Source; onExclude: () => void }) {
  const lib = useLibrary.getState();
  return (
    <div className="source-block">
      <div className="source-row">
        <Folder size={16} style={{ opacity: s.online ? 1 : 0.4 }} />
        <div className="source-text">
          <div>{s.name}</div>
          <div className="settings-hint mono">{s.path}</div>
        </div>
        <span className="settings-hint">{s.online ? `${grouped(s.count)} ${s.count === 1 ? "sample" : "samples"}` : "Not connected"}</span>
        <button type="button" className="button" aria-label={`Choose folders to exclude in ${s.name}`} disabled={!s.online} onClick={onExclude}>
          Exclude…
        </button>
        <button type="button" className="button" aria-label={`Rescan ${s.name}`} onClick={() => void lib.rescan(s.id)}>
          Rescan
        </button>
        <button type="button" className="button" aria-label={`Remove ${s.name} from library`} onClick={() => void lib.removeSource(s.id)}>
          Remove
        </button>
      </div>
      {s.excluded.map((dir) => (
        <div key={dir} className="excluded-row">
          <span className="settings-hint">Excluded</span>
          <span className="mono">{dir}</span>
          <button type="button" className="button" onClick={() => void useLibrary.getState().setExcluded(s.id, dir, false)}>
            Include
          </button>
        </div>
      ))}
    </div>
  );
}

function LeaveOutNames() {
  const [names, setNames] = useState<string[] | null>(null);
  const [text, setText] = useState("");
  useEffect(() => {
    api.excludedNames().then(setNames, () => setNames([]));
  }, []);
  const save = (next: string[]) => {
    const before = names;
    setNames(next);
    api.setExcludedNames(next).then(
      (answer) => setNames(Array.isArray(answer) ? (answer as string[]) : next),
      (e) => {
        setNames(before);
        toastError(e);
      },
    );
  };
  const add = () => {
    const more = namesFrom(text);
    setText("");
    if (more.length && names) save([...names, ...more]);
  };
  return (
    <Row label="Leave out folders named" hint="In every library folder, at any depth. Capitals don't matter, and * stands for anything: Vocal* also leaves out Vocal Stems." block>
      <div className="chips">
        {(names ?? []).map((n, i) => (
          <span key={`${n}-${i}`} className="chip mono">
            {n}
            <button type="button" aria-label={`Stop leaving out folders named ${n}`} onClick={() => names && save(names.filter((_, j) => j !== i))}>
              <X size={12} />
            </button>
          </span>
        ))}
        <input
          type="text"
          aria-label="Folder name to leave out"
          placeholder={names && names.length ? "Add another" : "e.g. Vocals, Stems, Old*"}
          disabled={names === null}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={add}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            } else if (e.key === "Backspace" && text === "" && names?.length) save(names.slice(0, -1));
          }}
        />
      </div>
    </Row>
  );
}

function LibraryFolders() {
  const sources = useLibrary((s) => s.sources);
  const [excluding, setExcluding] = useState<number | null>(null);
  const excludingSource = sources.find((s) => s.id === excluding) ?? null;
  const online = sources.filter((s) => s.online);
  // The folder dialog, or in a tab the page's own folder browser.
  const addFolder = () => chooseFolders();
  return (
    <section>
      <div className="settings-heading-row">
        <h3>Library folders</h3>
        {online.length > 1 && (
          <button type="button" className="button" onClick={() => online.forEach((s) => void useLibrary.getState().rescan(s.id))}>
            Rescan all
          </button>
        )}
        <button type="button" className="button" onClick={() => void addFolder()}>
          Add folder…
        </button>
      </div>
      <Row label="Songs only" hint="Tracks of 30 s or more, matched by key and tempo. Off, every sample is listed.">
        <Switch label="Songs only" pref="songsOnly" />
      </Row>
      {sources.length === 0 && <p className="settings-hint">No folders yet.</p>}
      {sources.map((s) => (
        <SourceRow key={s.id} s={s} onExclude={() => setExcluding(s.id)} />
      ))}
      {excludingSource && <ExcludeFoldersDialog source={excludingSource} onClose={() => setExcluding(null)} />}
      <p className="settings-hint">
        Removing a folder only removes it from Brimloft Rururazer; the files stay where they are. To leave out folders inside one of these, use its exclude button, or right-click the folder in the sidebar.
      </p>
      <LeaveOutNames />
    </section>
  );
}

type SavedDir = { path: string; isDefault: boolean };

function SavedSounds() {
  const [dir, setDir] = useState<SavedDir | null>(null);
  useEffect(() => {
    api.savedSounds().then((d) => setDir(d as SavedDir), toastError);
  }, []);
  return (
    <section>
      <h3>Saved sounds</h3>
      <Row label="Location" hint={dir ? `${dir.path}${dir.isDefault ? " (default)" : ""}` : null}>
        <button
          type="button"
          className="button"
          disabled={!dir}
          onClick={() => pickSavedSoundsDir().then((d) => d && setDir(d as SavedDir), toastError)}
        >
          Change…
        </button>
        <button type="button" className="button" disabled={!dir} onClick={() => dir && revealInFolder(dir.path).catch(toastError)}>
          Show in folder
        </button>
        {dir && !dir.isDefault && (
          <button
            type="button"
            className="button"
            onClick={() =>
              api
                .resetSavedSoundsDir()
                .then(() => api.savedSounds())
                .then((d) => setDir(d as SavedDir), toastError)
            }
          >
            Use default
          </button>
        )}
      </Row>
      <RendersRow Row={Row} folder={dir?.path ?? null} />
      <p className="settings-hint">
        <strong>Renders</strong> are the sounds Brimloft Rururazer makes when you drag a sample you've changed (a new tempo or key, reversed, trimmed) into your DAW. Your project gets what you hear, and the
        original stays untouched. Exported MIDI clips go here too. Brimloft Rururazer makes the render ahead of time so the drag is instant, but it only lands here once you drag it; until then it waits in
        Brimloft Rururazer's own cache, which clears itself.
      </p>
      <p className="settings-hint">
        <strong>Variations</strong> are the ones you keep on purpose with Save variation, under Save in the preview. Brimloft Rururazer adds that folder to your library, so they're searchable like any other sample.
      </p>
      <p className="settings-hint">Each lives in its own folder here. Changing the location only affects new sounds: files you've already saved stay where they are, so projects that use them keep working.</p>
    </section>
  );
}

export function ShortcutTable() {
  return (
    <>
      {shortcutGroups(MOD, ALT).map((g) => (
        <div key={g.title} className="shortcut-group">
          <h4>{g.title}</h4>
          <div className="shortcut-grid">
            {g.rows.map((r) => (
              <div key={r.text + r.keys.join()} className="shortcut-row">
                <span>{r.text}</span>
                <span className="keycaps">
                  {r.keys.map((k) => (
                    <kbd key={k}>{k}</kbd>
                  ))}
                </span>
              </div>
            ))}
          </div>
        </div>
      ))}
    </>
  );
}

export function resetSettings(): void {
  useConfirm.getState().ask({
    title: "Reset settings?",
    body: "Appearance, playback and update settings go back to how they were when you first opened Brimloft Rururazer. Your library, favorites and collections aren't touched.",
    confirm: "Reset",
    danger: true,
    onConfirm: () => {
      usePrefs.getState().set(resetPrefFields());
      useView.getState().setOnTop(DEFAULT_PREFS.miniOnTop);
      setMidiVoiceChoice(DEFAULT_PREFS.midiVoice);
    },
  });
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  // Escape outside the dialog's own controls closes it while no other dialog is open.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if ((e.target as Element | null)?.closest?.('[role="dialog"], [role="alertdialog"]')) return;
      if (document.querySelectorAll('[role="dialog"], [role="alertdialog"]').length !== 1) return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <Dialog title="Settings" width={620} onClose={onClose}>
      <button type="button" className="icon-button dialog-close" aria-label="Close settings" onClick={onClose}>
        <X size={16} />
      </button>
      <div className="settings">
        <Appearance />
        <Playback />
        <MidiOut />
        <LibraryFolders />
        <SavedSounds />
        <RecordingSection Row={Row} />
        <section>
          <h3>Updates</h3>
          <UpdatesSection Row={Row} />
        </section>
        <section>
          <h3>Keyboard</h3>
          <ShortcutTable />
        </section>
        <section>
          <button type="button" className="button danger" onClick={resetSettings}>
            Reset settings
          </button>
        </section>
      </div>
    </Dialog>
  );
}
