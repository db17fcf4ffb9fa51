import { ChevronDown, ChevronUp } from "lucide-react";
import type { Sample } from "../../api/types";
import { keyLabel, tempoText } from "../../music/keys";
import type { Plan } from "../../music/plan";
import { scaleStep, stepPitch } from "../../stores/scaleStep";
import { openMenuUnder, type MenuItem } from "../../stores/menu";
import { usePrefs } from "../../stores/prefs";
import { useProject } from "../../stores/project";
import { editsOf, useSampleEdits } from "../../stores/sampleEdits";
import { OPEN_PROJECT_KEY_EVENT } from "../../api/events";
import { Popover } from "../project/Popover";
import { halfAndDouble, keyMenu, tempoMenu } from "../sampleMenus";
import { keyPillText, keyPillTooltip, matchTooltip, pitchButtonLabel, scaleLockActive } from "./controls";
import { pitchText, tempoPill } from "./texts";

function audioTempoMenu(sample: Sample, plan: Plan, bpmFixed: boolean): MenuItem[] {
  const bpm = sample.bpm as number;
  const { half, double } = halfAndDouble(bpm);
  const t = (v: number) => tempoText(v, bpmFixed);
  const multiplier = editsOf(sample.id).multiplier;
  const edit = useSampleEdits.getState().update;
  const count = (label: string, m: "auto" | 0.5 | 1 | 2): MenuItem => ({ label, radio: true, checked: multiplier === m, onSelect: () => edit(sample.id, { multiplier: m }) });
  const mode = (label: string, m: "stretch" | "repitch"): MenuItem => ({ label, radio: true, checked: plan.mode === m, onSelect: () => edit(sample.id, { mode: m }) });
  return [
    count("Half or double time, whichever fits the project", "auto"),
    count(`Play at half time (${t(half)})`, 0.5),
    count(`Play as tagged (${t(bpm)})`, 1),
    count(`Play at double time (${t(double)})`, 2),
    "separator",
    mode("Stretch — keep the pitch", "stretch"),
    mode("Repitch — like tape", "repitch"),
    "separator",
    { label: "Change the sample's tempo", submenu: tempoMenu([sample.id], [sample]) },
  ];
}

export function TempoControl({ sample, plan, showSmall }: { sample: Sample; plan: Plan; showSmall: boolean }) {
  const sync = useProject((s) => s.sync);
  const bpmFixed = usePrefs((s) => s.bpmFixed);
  const pill = tempoPill(sample, plan, sync, bpmFixed);
  const hasTempo = sample.bpm !== null && sample.bpm !== 0;
  return (
    <span className="tempo-control">
      <button
        type="button"
        className="pill"
        title={pill.tooltip}
        onClick={(e) => {
          const el = e.currentTarget;
          openMenuUnder(el, () => (hasTempo && sample.kind !== "midi" ? audioTempoMenu(sample, plan, bpmFixed) : tempoMenu([sample.id], [sample])));
        }}
      >
        {pill.text}
        {pill.counted && <span className="accent-text">{pill.counted}</span>}
        {pill.tail}
      </button>
      {showSmall && pill.small && <span className="small-note">{pill.small}</span>}
    </span>
  );
}

export function PitchControl({ sample, plan }: { sample: Sample; plan: Plan }) {
  const projectKey = useProject((s) => s.key);
  const scaleLock = useProject((s) => s.scaleLock);
  const edited = useSampleEdits((s) => s.edits[sample.id]?.semitones ?? 0);
  const tapeLocked = plan.mode === "repitch" && plan.synced;
  const locked = scaleLockActive(sample, projectKey, scaleLock);
  const value = pitchText(plan.semitones);
  const title = tapeLocked ? "In repitch mode the tempo sets the pitch" : locked && projectKey ? `Scale lock: steps through ${keyLabel(projectKey)}` : undefined;
  const reset = () => useSampleEdits.getState().update(sample.id, { semitones: 0 });
  const button = (direction: 1 | -1) => (
    <button
      type="button"
      className="icon-button small"
      disabled={tapeLocked}
      aria-label={pitchButtonLabel(sample, plan.semitones, locked ? scaleStep(sample, direction) : direction, projectKey, scaleLock)}
      onClick={() => stepPitch(sample, direction)}
    >
      {direction < 0 ? <ChevronDown size={14} /> : <ChevronUp size={14} />}
    </button>
  );
  return (
    <span className="pitch-control" title={title}>
      {button(-1)}
      <Popover
        side="above"
        label="Pitch"
        trigger={({ toggle }) => (
          <button
            type="button"
            className={`pill${value !== "±0 st" ? " accent" : ""}`}
            title="Where the pitch comes from (double-click to reset)"
            aria-label={`Pitch ${value}. Where it comes from, and reset`}
            onClick={toggle}
            onDoubleClick={reset}
          >
            {value}
          </button>
        )}
      >
        {(close) =>
          tapeLocked ? (
            <p className="popover-text">In repitch mode the tempo sets the pitch, like speeding up tape.</p>
          ) : (
            <div className="pitch-sources">
              {plan.keyShift !== 0 && (
                <div className="pitch-source">
                  <span>To match {projectKey ? keyLabel(projectKey) : "the project key"}</span>
                  <span>{pitchText(plan.keyShift)}</span>
                </div>
              )}
              <div className="pitch-source">
                <span>Set by you</span>
                <span>{pitchText(edited)}</span>
              </div>
              <button
                type="button"
                className="button"
                disabled={Math.abs(edited) <= 0.004}
                onClick={() => {
                  reset();
                  close();
                }}
              >
                {plan.keyShift === 0 ? "Reset to the original pitch" : "Reset to the key match"}
              </button>
            </div>
          )
        }
      </Popover>
      {button(1)}
    </span>
  );
}

export function KeyControl({ sample, plan }: { sample: Sample; plan: Plan }) {
  const projectKey = useProject((s) => s.key);
  const matchKey = useProject((s) => s.matchKey);
  const on = projectKey !== null && matchKey;
  return (
    <span className="key-control">
      <button
        type="button"
        className="pill"
        title={keyPillTooltip(sample)}
        onClick={(e) => {
          const el = e.currentTarget;
          openMenuUnder(el, () => keyMenu([sample.id], [sample]));
        }}
      >
        {keyPillText(sample, plan)}
      </button>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        className={`sync-switch mini${on ? " on" : ""}`}
        title={matchTooltip(projectKey)}
        onClick={() => {
          if (useProject.getState().key === null) window.dispatchEvent(new Event(OPEN_PROJECT_KEY_EVENT));
          else useProject.getState().set({ matchKey: !useProject.getState().matchKey });
        }}
      >
        <span className="sync-track" aria-hidden>
          <span className="sync-thumb" />
        </span>
        <span>Match</span>
      </button>
    </span>
  );
}
