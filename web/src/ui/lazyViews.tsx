// The views a session may never open load on first use, so the first page stays small:
// the sound map, Settings, the rename dialog and the change notes.

import { lazy, Suspense } from "react";
import { useRename } from "./rename/renameStore";
import { useWhatsNew } from "./updates/whatsNewStore";

const MapViewPart = lazy(() => import("./map/MapView").then((m) => ({ default: m.MapView })));
const SettingsPart = lazy(() => import("./settings/SettingsDialog").then((m) => ({ default: m.SettingsDialog })));
const RenamePart = lazy(() => import("./rename/RenameDialog").then((m) => ({ default: m.RenameDialog })));
const ReleaseNotesPart = lazy(() => import("./updates/ReleaseNotes").then((m) => ({ default: m.WhatsNewDialog })));

export function MapView() {
  return (
    <Suspense fallback={null}>
      <MapViewPart />
    </Suspense>
  );
}

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  return (
    <Suspense fallback={null}>
      <SettingsPart onClose={onClose} />
    </Suspense>
  );
}

export function RenameDialog() {
  const open = useRename((s) => s.rows !== null);
  return open ? (
    <Suspense fallback={null}>
      <RenamePart />
    </Suspense>
  ) : null;
}

export function WhatsNewDialog() {
  const open = useWhatsNew((s) => s.open);
  return open ? (
    <Suspense fallback={null}>
      <ReleaseNotesPart />
    </Suspense>
  ) : null;
}
