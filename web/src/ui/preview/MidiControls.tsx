import { useEffect, useState } from "react";
import type { Sample } from "../../api/types";
import { api } from "../../api/commands";
import { DRUM_ROLES, type DrumRole } from "../../music/keys";
import { openMenuUnder, type MenuItem } from "../../stores/menu";
import { channelLabel, mustPickPort, OWN_PORT_NAME, setKitSample, setMidiOut, setMidiVoiceChoice, useMidiOut } from "../../stores/midi";
import { usePrefs } from "../../stores/prefs";
import { toastError } from "../../stores/toasts";
import { Popover } from "../project/Popover";
import { drumLanes, notesOf } from "./noteLayout";
import type { MidiClip } from "./texts";

const VOICES = [
  { id: "keys", label: "Keys", title: "Electric piano" },
  { id: "pad", label: "Pad", title: "Slow, soft, wide" },
  { id: "pluck", label: "Pluck", title: "Plucked string" },
] as const;

export function MidiVoiceSwitch() {
  const voice = usePrefs((s) => s.midiVoice);
  return (
    <span className="segmented" role="radiogroup" aria-label="Sound MIDI notes play on">
      {VOICES.map((v) => (
        <button key={v.id} type="button" role="radio" aria-checked={voice === v.id} title={v.title} onClick={() => setMidiVoiceChoice(v.id)}>
          {v.label}
        </button>
      ))}
    </span>
  );
}

export function dawTooltip(on: boolean, port: string | null, channel: number | null): string {
  if (!on) return "Send the notes to your DAW, to hear them on the instrument of its selected track";
  return `The notes go to your DAW through “${port ?? OWN_PORT_NAME}” on ${channelLabel(channel).toLowerCase()}. Click to hear them on ${OWN_PORT_NAME}'s sounds.`;
}

// Without a port of the program's own and none stored, the first click offers the output
// ports, each turning MIDI out on with that port; otherwise a click flips MIDI out.
export function dawPortMenu(): MenuItem[] {
  const ports = useMidiOut.getState().ports;
  if (!ports.length) return [{ label: "No MIDI ports. Start your DAW or connect a synth, then pick it here.", disabled: true }];
  return ports.map((p) => ({ label: p, onSelect: () => void setMidiOut({ port: p, enabled: true }) }));
}

export async function toggleDawOut(anchor: HTMLElement): Promise<void> {
  const on = useMidiOut.getState().output?.enabled ?? false;
  if (!on && mustPickPort()) {
    await useMidiOut.getState().load();
    openMenuUnder(anchor, dawPortMenu);
  } else await setMidiOut({ enabled: !on });
}

export function DawOutToggle() {
  const output = useMidiOut((s) => s.output);
  if (!output) return null;
  const on = output.enabled;
  return (
    <button
      type="button"
      className={`chip daw-chip${on ? " on" : ""}`}
      aria-pressed={on}
      title={dawTooltip(on, output.port, output.channel)}
      onClick={(e) => void toggleDawOut(e.currentTarget)}
    >
      DAW
    </button>
  );
}

interface KitSample {
  id: number;
  name: string;
}
interface KitRole {
  role: DrumRole;
  sample: KitSample | null;
  chosen: boolean;
  candidates: KitSample[];
}

function asKit(v: unknown): KitRole[] {
  const list = Array.isArray(v) ? v : Array.isArray((v as { roles?: unknown })?.roles) ? (v as { roles: unknown[] }).roles : [];
  return list as KitRole[];
}

const roleName = (role: DrumRole) => DRUM_ROLES.find((r) => r.role === role)?.name ?? role;

export function KitPopover({ sample, roles }: { sample: Sample; roles: DrumRole[] }) {
  const [kit, setKit] = useState<KitRole[] | null>(null);
  const load = () =>
    api.midiKit().then(
      (k) => setKit(asKit(k)),
      () => {},
    );
  useEffect(() => {
    void load();
  }, [sample.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const entry = (role: DrumRole) => kit?.find((k) => k.role === role);
  const silent = kit ? roles.filter((r) => !entry(r)?.sample) : [];
  const pick = async (role: DrumRole, id: number | null) => {
    const answer = await setKitSample(role, id);
    if (answer !== null) setKit(asKit(answer));
  };
  const candidatesMenu = (k: KitRole): MenuItem[] => {
    if (!k.candidates.length) return [{ label: `No ${roleName(k.role).toLowerCase()} one-shots in your library`, disabled: true }];
    const items: MenuItem[] = k.candidates.map((c) => ({ label: c.name, checked: k.sample?.id === c.id, onSelect: () => void pick(k.role, c.id) }));
    if (k.chosen) items.push("separator", { label: `Let ${OWN_PORT_NAME} choose`, onSelect: () => void pick(k.role, null) });
    return items;
  };
  return (
    <Popover
      side="above"
      align="right"
      className="kit-popover"
      label="Drum kit"
      trigger={({ open, toggle }) => (
        <button
          type="button"
          className="chip"
          aria-expanded={open}
          title={silent.length ? `Nothing in your library plays the ${silent.map((r) => roleName(r).toLowerCase()).join(", ")}` : "The one-shots that play the drums"}
          onClick={() => {
            if (!open) void load();
            toggle();
          }}
        >
          Kit
          {silent.length > 0 && <span className="accent-dot" aria-label="Some drums are silent" role="img" />}
        </button>
      )}
    >
      {() => (
        <div className="kit-panel">
          <h3>Drum kit</h3>
          <p>
            {kit && silent.length === roles.length
              ? "Add a folder with drum one-shots to hear drum MIDI."
              : "One-shots from your library play the drums. Right-click any one-shot to use it here."}
          </p>
          {!kit ? (
            <p>Loading…</p>
          ) : (
            roles.map((role) => {
              const k = entry(role);
              return (
                <div className="kit-row" key={role}>
                  <span>{roleName(role)}</span>
                  {k?.sample ? (
                    <button
                      type="button"
                      className="link-button"
                      title={k.chosen ? "Picked by you. Click to pick another." : "Click to pick another"}
                      onClick={(e) => {
                        const el = e.currentTarget;
                        openMenuUnder(el, () => candidatesMenu(k));
                      }}
                    >
                      {k.sample.name}
                      {k.chosen && <span className="small-note"> yours</span>}
                    </button>
                  ) : (
                    <span className="small-note">No {roleName(role).toLowerCase()} in your library, so those hits are silent</span>
                  )}
                </div>
              );
            })
          )}
        </div>
      )}
    </Popover>
  );
}

// "Sound": the voice switch and kit while the notes play here, and the DAW output toggle.
export function MidiSoundControls({ sample, clip, caption }: { sample: Sample; clip: MidiClip | null; caption: boolean }) {
  const dawOn = useMidiOut((s) => s.output?.enabled ?? false);
  const loaded = useMidiOut((s) => s.output !== null);
  useEffect(() => {
    if (sample.kind === "midi" && !loaded) void useMidiOut.getState().load().catch(toastError);
  }, [sample.kind, loaded]);
  if (sample.kind !== "midi") return null;
  const notes = notesOf(sample, clip);
  if (!notes.length) return null;
  const pitched = notes.some((n) => n.note !== null);
  const roles = drumLanes(notes);
  return (
    <>
      {caption && <span className="divider" />}
      <span className="transport-item">
        {caption && <span className="caption">Sound</span>}
        {pitched && !dawOn && <MidiVoiceSwitch />}
        {roles.length > 0 && !dawOn && <KitPopover sample={sample} roles={roles} />}
        <DawOutToggle />
      </span>
    </>
  );
}
