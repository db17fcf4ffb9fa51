import { ArrowRightToLine, Metronome, Pause, Play, Repeat, Rewind, Volume2 } from "lucide-react";
import { useEffect, useRef } from "react";
import type { Sample } from "../../api/types";
import { api } from "../../api/commands";
import type { Plan } from "../../music/plan";
import { useBrowser } from "../../stores/browser";
import { playheadOf, usePlayer, type PlayerFields } from "../../stores/player";
import { usePrefs } from "../../stores/prefs";
import { useProject } from "../../stores/project";
import { useSampleEdits } from "../../stores/sampleEdits";
import { toastError } from "../../stores/toasts";
import { Popover } from "../project/Popover";
import { onPlayingFrame } from "../draw/frames";
import { transportTimeText } from "./texts";
import { togglePlayNext, toggleLoop } from "./transportActions";

export function useIsPlaying(sample: Sample | null): boolean {
  return usePlayer((s) => !!sample && s.id === sample.id && (s.status === "playing" || s.status === "loading"));
}

// Re-selects the sample at its list index without playing, then toggles playback.
export function PlayButton({ sample, size = 18 }: { sample: Sample; size?: number }) {
  const playing = useIsPlaying(sample);
  const label = playing ? "Pause (Space)" : "Play (Space)";
  return (
    <button
      type="button"
      className="play-button"
      aria-label={label}
      title={label}
      onClick={() => {
        const b = useBrowser.getState();
        if (b.selected?.id === sample.id && b.selectedIndex >= 0) b.selectRow(sample, b.selectedIndex, { play: false });
        usePlayer.getState().toggle(sample);
      }}
    >
      {playing ? <Pause size={size} /> : <Play size={size} />}
    </button>
  );
}

export function LoopToggles({ sample }: { sample: Sample }) {
  const loops = usePrefs((s) => !s.playNext && (sample.kind === "oneshot" ? s.loopShots : s.loopLoops));
  const playNext = usePrefs((s) => s.playNext);
  const reversed = useSampleEdits((s) => s.edits[sample.id]?.reverse ?? false);
  return (
    <>
      <button type="button" className="icon-button" aria-label="Loop (L)" title="Loop (L)" aria-pressed={loops} onClick={() => toggleLoop(sample)}>
        <Repeat size={15} />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label="Play the next sample when one ends"
        title="Play the next sample when one ends"
        aria-pressed={playNext}
        onClick={togglePlayNext}
      >
        <ArrowRightToLine size={15} />
      </button>
      {sample.kind !== "midi" && (
        <button
          type="button"
          className="icon-button"
          aria-label="Reverse (⇧R)"
          title="Reverse (⇧R)"
          aria-pressed={reversed}
          onClick={() => useSampleEdits.getState().update(sample.id, { reverse: !reversed })}
        >
          <Rewind size={15} />
        </button>
      )}
    </>
  );
}

export function transportTimeOf(p: PlayerFields, id: number, plan: Pick<Plan, "outputDuration">): string {
  if (p.id === id && p.status !== "idle") return transportTimeText(playheadOf(p) / (p.rate || 1), p.length / (p.rate || 1));
  return transportTimeText(0, plan.outputDuration);
}

// "{position} / {length}" in seconds heard, rewritten on every animation frame while the
// sample plays, straight into the element. A sample that does not play shows the length
// it would play for: a synced loop's is its synced length, as while it plays.
export function TransportTime({ sample, plan }: { sample: Sample; plan: Plan }) {
  const el = useRef<HTMLSpanElement | null>(null);
  useEffect(() => {
    const write = () => {
      const text = transportTimeOf(usePlayer.getState(), sample.id, plan);
      if (el.current && el.current.textContent !== text) el.current.textContent = text;
    };
    write();
    const stopFrames = onPlayingFrame(write);
    const stopPlayer = usePlayer.subscribe(write);
    return () => {
      stopFrames();
      stopPlayer();
    };
  }, [sample, plan]);
  return <span className="transport-time" ref={el} />;
}

export function ClickToggle({ plan }: { plan: Plan }) {
  const click = useProject((s) => s.click);
  const hasBeat = plan.params.beat !== null;
  return (
    <button
      type="button"
      className="icon-button"
      aria-label="Metronome click"
      title={hasBeat ? "Click follows the detected beat" : "No stable beat grid detected"}
      aria-pressed={click}
      disabled={!click && !hasBeat}
      onClick={() => useProject.getState().set({ click: !click })}
    >
      <Metronome size={15} />
    </button>
  );
}

function setVolume(volume: number): void {
  usePrefs.getState().set({ volume });
  api.setVolume(volume).catch(toastError);
}

function VolumeSlider({ width }: { width: number }) {
  const volume = usePrefs((s) => s.volume);
  return (
    <input
      type="range"
      className="volume-slider"
      min={0}
      max={1}
      step={0.01}
      value={volume}
      aria-label="Preview volume"
      style={{ width }}
      onChange={(e) => setVolume(Number(e.target.value))}
    />
  );
}

export function VolumeControl({ inline }: { inline: boolean }) {
  if (inline) {
    return (
      <span className="volume-inline">
        <Volume2 size={15} aria-hidden />
        <VolumeSlider width={80} />
      </span>
    );
  }
  return (
    <Popover
      side="above"
      align="right"
      label="Preview volume"
      trigger={({ open, toggle }) => (
        <button type="button" className="icon-button" aria-label="Preview volume" title="Preview volume" aria-expanded={open} onClick={toggle}>
          <Volume2 size={15} />
        </button>
      )}
    >
      {() => <VolumeSlider width={128} />}
    </Popover>
  );
}
