// Keeping the sound as it is heard: a variation saved into the library, or a WAV file
// exported where the user picks. A browser tab has no save dialog, so there the export
// is offered as a download under the same name.

import { api } from "../../api/commands";
import type { Sample } from "../../api/types";
import { downloadFiles } from "../../host/desktop";
import { hostFeatures } from "../../host/features";
import type { Plan } from "../../music/plan";
import { renderForDrag } from "../../stores/drag";
import { useLibrary } from "../../stores/library";
import { toast, toastError } from "../../stores/toasts";

export const SAVED_TEXT = "Saved to Variations in your library";
export const EXPORTED_TEXT = "Exported";

// The name the save dialog suggests: the sample's name, the processing in parentheses.
export function exportFileName(sample: Pick<Sample, "name">, label: string): string {
  return `${sample.name}${label ? ` (${label})` : ""}.wav`;
}

export async function saveVariation(sample: Sample, plan: Plan): Promise<void> {
  try {
    await api.saveVariation(sample.id, plan.params, plan.label || "variation");
  } catch (e) {
    toastError(e, "Couldn't save the variation: ");
    return;
  }
  toast(SAVED_TEXT, "info");
  // The Variations folder may have just become a library folder.
  void useLibrary.getState().refresh();
}

// Whether exporting opens a save dialog here, or offers a download.
export async function exportsAsDownload(): Promise<boolean> {
  return !(await hostFeatures()).nativeDialogs;
}

export async function exportSound(sample: Sample, plan: Plan): Promise<void> {
  const name = exportFileName(sample, plan.label);
  try {
    if (await exportsAsDownload()) {
      // The render made ahead for a drag, from the cache: the download is the copy that
      // stays. Even an unchanged sound is written as WAV, as the save dialog would.
      const path = plan.processed ? await renderForDrag(sample, plan, false) : await api.renderSample(sample.id, plan.params, plan.label, false);
      await downloadFiles([path], name);
      return;
    }
    const saved = await api.exportSample(sample.id, plan.params, name);
    if (saved !== null) toast(EXPORTED_TEXT, "info");
  } catch (e) {
    toastError(e, "Couldn't export: ");
  }
}
