// Settings › Playback: what plays when, the voice of MIDI files, the mini player and the output.

import { useEffect, useState } from "react";
import { api } from "../../api/commands";
import { useHostFeatures } from "../../host/features";
import { setMidiVoiceChoice } from "../../stores/midi";
import { usePrefs } from "../../stores/prefs";
import { toastError } from "../../stores/toasts";
import { useView } from "../../stores/view";
import { Choice } from "../controls";
import { Row, Switch } from "./SettingsRows";

export function PlaybackSection() {
  const voice = usePrefs((s) => s.midiVoice);
  const miniOnTop = usePrefs((s) => s.miniOnTop);
  // A browser tab has no mini player to keep on top.
  const ownWindow = useHostFeatures((s) => s.features?.windowControls !== false);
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
      {ownWindow && (
        <Row label="Mini player stays on top" hint="Keeps the mini player above your DAW.">
          <input type="checkbox" role="switch" aria-label="Mini player stays on top" checked={miniOnTop} onChange={(e) => useView.getState().setOnTop(e.target.checked)} />
        </Row>
      )}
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
