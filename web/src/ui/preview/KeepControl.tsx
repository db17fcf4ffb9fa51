import { Save } from "lucide-react";
import type { Sample } from "../../api/types";
import { useHostFeatures } from "../../host/features";
import type { Plan } from "../../music/plan";
import { openMenuUnder, type MenuItem } from "../../stores/menu";
import { exportSound, saveVariation } from "./keepSound";

export function keepMenu(sample: Sample, plan: Plan, download: boolean): MenuItem[] {
  return [
    { label: "Save variation", hint: "Into Variations, in your library", onSelect: () => void saveVariation(sample, plan) },
    download
      ? { label: "Export as a download", hint: "A browser tab has no save dialog: the WAV file goes to your downloads", onSelect: () => void exportSound(sample, plan) }
      : { label: "Export…", hint: "A WAV file where you choose, outside your library", onSelect: () => void exportSound(sample, plan) },
  ];
}

// The sound as it is heard, kept: saved as a variation or exported as a WAV file.
export function KeepControl({ sample, plan, caption }: { sample: Sample; plan: Plan; caption: boolean }) {
  const download = useHostFeatures((s) => s.features?.nativeDialogs === false);
  const offline = sample.online === false;
  return (
    <span className="transport-item">
      {caption && <span className="caption">Output</span>}
      <button
        type="button"
        className="pill"
        disabled={offline}
        aria-label="Save variation or export"
        title={plan.processed ? `Keep it as you hear it: ${plan.label}` : "Keep it as a WAV file"}
        onClick={(e) => {
          const el = e.currentTarget;
          openMenuUnder(el, () => keepMenu(sample, plan, download));
        }}
      >
        <Save size={14} aria-hidden /> Save
      </button>
    </span>
  );
}
