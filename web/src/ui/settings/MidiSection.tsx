// Settings › MIDI out: the port, the channel, a check chord and the clock to follow.

import { useEffect, useState } from "react";
import { api } from "../../api/commands";
import { clockStatusText, setMidiClockFollow, setMidiOut, useMidiClock, useMidiOut, OWN_PORT_NAME } from "../../stores/midi";
import { toastError } from "../../stores/toasts";
import { portOptions } from "./options";
import { Row } from "./SettingsRows";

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

export function MidiSection() {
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
