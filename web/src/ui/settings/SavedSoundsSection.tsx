// Settings › Saved sounds: where kept sounds go, and the renders kept.

import { useEffect, useState } from "react";
import { api } from "../../api/commands";
import { revealInFolder } from "../../host/desktop";
import { toastError } from "../../stores/toasts";
import { pickSavedSoundsDir } from "../sidebar/chooseFolders";
import { RendersRow } from "./RendersRow";
import { Row } from "./SettingsRows";

type SavedDir = { path: string; isDefault: boolean };

export function SavedSoundsSection() {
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
