import type { Sample } from "../../api/types";
import { useBrowser } from "../../stores/browser";
import { SmallWave } from "../draw/ListWaveform";
import { canDragClip, DragButton, dragShown } from "./DragButton";
import { timeBase } from "./noteLayout";
import { useShownState } from "./usePlan";
import { PitchControl } from "./TempoPitchKey";
import { LoopToggles, PlayButton, TransportTime } from "./Transport";
import { WaveformScrubber } from "./WaveformScrubber";
import "../../styles/preview.css";

export function MiniShown({ sample }: { sample: Sample }) {
  const { plan, clip, retry } = useShownState(sample);
  if (!plan) return null;
  const offline = sample.online === false;
  const isMidi = sample.kind === "midi";
  const duration = isMidi ? timeBase(sample, null).length : (sample.duration ?? 0);
  const title = offline ? "This sample's drive isn't connected" : clip.state === "rendering" ? "Rendering…" : "Click to play from here, or drag into your DAW";
  const canDrag = canDragClip(clip, offline);
  return (
    <div className="mini-preview">
      <div className="mini-preview-top">
        <span className="ellipsis mini-preview-name" title={sample.name}>
          {sample.name}
        </span>
        <TransportTime sample={sample} plan={plan} />
      </div>
      <WaveformScrubber
        sample={sample}
        duration={duration}
        beat={isMidi ? timeBase(sample, null).beatSeconds : plan.params.beat}
        reverse={plan.params.reverse}
        canDrag={canDrag}
        onDrag={() => dragShown(sample, clip)}
        title={title}
        label={`Waveform of ${sample.name}. Click or use the arrow keys to play from a position${canDrag ? ", or drag it into your DAW" : ""}.`}
        className="mini-wave"
      >
        <SmallWave sample={sample} strong span={isMidi ? duration : undefined} className="mini-wave-box" />
      </WaveformScrubber>
      <div className="mini-preview-row">
        <PlayButton sample={sample} size={16} />
        <LoopToggles sample={sample} />
        <PitchControl sample={sample} plan={plan} />
        <span className="gap" />
        <DragButton sample={sample} plan={plan} clip={clip} retry={retry} size="sm" />
      </div>
    </div>
  );
}

// The mini player's strip of the preview: name, time, waveform and the main transport.
export function MiniPreview() {
  const sample = useBrowser((s) => s.selected);
  if (!sample) {
    return (
      <div className="mini-preview empty">
        <h3>Select a sample</h3>
        <p>
          <kbd className="keycap">↑</kbd>
          <kbd className="keycap">↓</kbd> to browse · <kbd className="keycap">Space</kbd> to play
        </p>
      </div>
    );
  }
  return <MiniShown key={sample.id} sample={sample} />;
}
