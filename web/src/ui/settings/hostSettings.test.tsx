import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

const host = vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
  return { features: null as unknown };
});
// Server rendering reads a store's first state, so the host's answer comes from here.
vi.mock("../../host/features", () => ({ useHostFeatures: (pick: (s: { features: unknown }) => unknown) => pick({ features: host.features }) }));
import type { HostFeatures } from "../../host/features";
import { UpdatesSection } from "../updates/UpdateViews";
import { PlaybackSection } from "./PlaybackSection";
import { RecordingSection } from "./RecordingSection";
import { Row } from "./SettingsRows";

const windowed: HostFeatures = { nativeDialogs: true, windowControls: true, dragOut: true, zoom: true, updates: true, home: null };
const tab: HostFeatures = { ...windowed, nativeDialogs: false, windowControls: false, dragOut: false, zoom: false };

function shown(features: HostFeatures) {
  host.features = features;
  const html = renderToString(
    <>
      <PlaybackSection />
      <UpdatesSection Row={Row} />
      <RecordingSection Row={Row} />
    </>,
  );
  return {
    onTop: html.includes("Mini player stays on top"),
    auto: html.includes("Check automatically"),
    notSetUp: html.includes("Updates aren&#x27;t set up for this build"),
    checkDisabled: /<button[^>]*disabled=""[^>]*>Check for updates</.test(html),
    // The shortcut row offers its recorder only where keys from anywhere can be grabbed.
    setShortcut: html.includes("Set shortcut…"),
    shortcutsUnavailable: html.includes("Shortcuts from anywhere aren&#x27;t available in a browser tab."),
  };
}

// Each setting shows only where it can take effect.
describe("settings in each host", () => {
  const cases: [string, HostFeatures, ReturnType<typeof shown>][] = [
    ["a window with updates", windowed, { onTop: true, auto: true, notSetUp: false, checkDisabled: false, setShortcut: true, shortcutsUnavailable: false }],
    [
      "a window of a build without updates",
      { ...windowed, updates: false },
      { onTop: true, auto: false, notSetUp: true, checkDisabled: true, setShortcut: true, shortcutsUnavailable: false },
    ],
    [
      "a browser tab of a build without updates",
      { ...tab, updates: false },
      { onTop: false, auto: false, notSetUp: true, checkDisabled: true, setShortcut: false, shortcutsUnavailable: true },
    ],
    ["a browser tab with updates", tab, { onTop: false, auto: true, notSetUp: false, checkDisabled: false, setShortcut: false, shortcutsUnavailable: true }],
  ];
  it.each(cases)("%s", (_, features, want) => {
    expect(shown(features)).toEqual(want);
  });
});
