// Every setting the user can change, section by section.

import { X } from "lucide-react";
import { useEffect } from "react";
import { useConfirm } from "../../stores/dialogs";
import { setMidiVoiceChoice } from "../../stores/midi";
import { DEFAULT_PREFS, resetPrefFields, usePrefs } from "../../stores/prefs";
import { useView } from "../../stores/view";
import { Dialog } from "../Dialog";
import { UpdatesSection } from "../updates/UpdateViews";
import { RecordingSection } from "./RecordingSection";
import { Row } from "./SettingsRows";
import { AppearanceSection } from "./AppearanceSection";
import { KeyboardSection } from "./KeyboardSection";
import { LibrarySection } from "./LibrarySection";
import { MidiSection } from "./MidiSection";
import { PlaybackSection } from "./PlaybackSection";
import { SavedSoundsSection } from "./SavedSoundsSection";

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
        <AppearanceSection />
        <PlaybackSection />
        <MidiSection />
        <LibrarySection />
        <SavedSoundsSection />
        <RecordingSection Row={Row} />
        <section>
          <h3>Updates</h3>
          <UpdatesSection Row={Row} />
        </section>
        <section>
          <h3>Keyboard</h3>
          <KeyboardSection />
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
