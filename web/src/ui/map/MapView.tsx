// The map view: the "Arrange by" bar, the map and the Similar sounds list.

import { useEffect, useRef } from "react";
import { events } from "../../api/events";
import { activeFilterCount, useBrowser } from "../../stores/browser";
import { mapArrangeOf, setModeAspect, usePrefs } from "../../stores/prefs";
import { ViewSwitch } from "../FilterBar";
import { grouped } from "../format";
import { useElementWidth } from "../useElementWidth";
import { useMap } from "./mapStore";
import { SimilarPanel } from "./SimilarPanel";
import { SoundMapCanvas } from "./SoundMapCanvas";
import { useSimilar } from "./similarStore";
import { aspectChoices, leftOutText } from "./texts";

// Loads the map when the view opens, the kind, the mode or the arrangement changes; refreshes the
// matches after search changes; reloads on library changes at most once every 5 s.
function useMapReloads() {
  const arrange = usePrefs(mapArrangeOf);
  const songs = usePrefs((s) => s.songsOnly === true);
  const kind = useBrowser((s) => s.kind);
  useEffect(() => void useMap.getState().load(), [arrange, songs, kind]);

  useEffect(() => {
    let matchTimer: ReturnType<typeof setTimeout> | null = null;
    const stop = useBrowser.subscribe((s, prev) => {
      if (s.text === prev.text && s.filters === prev.filters && s.categories === prev.categories && s.view === prev.view) return;
      if (matchTimer) clearTimeout(matchTimer);
      matchTimer = setTimeout(() => void useMap.getState().refreshMatches(), 160);
    });
    let lastReload = Date.now();
    let reloadTimer: ReturnType<typeof setTimeout> | null = null;
    const off = events.onLibraryChanged(() => {
      if (reloadTimer) clearTimeout(reloadTimer);
      reloadTimer = setTimeout(
        () => {
          lastReload = Date.now();
          void useMap.getState().load();
        },
        Math.max(300, lastReload + 5000 - Date.now()),
      );
      useSimilar.getState().refreshIfWaiting();
    });
    return () => {
      stop();
      if (matchTimer) clearTimeout(matchTimer);
      if (reloadTimer) clearTimeout(reloadTimer);
      void off.then((f) => f());
    };
  }, []);
}

function Overlays() {
  const data = useMap((s) => s.data);
  const loading = useMap((s) => s.loading);
  const error = useMap((s) => s.error);
  const matches = useMap((s) => s.matches);
  const matched = useMap((s) => s.matched);
  const searching = useBrowser((s) => s.text.trim() !== "" || activeFilterCount(s.filters) > 0 || s.categories.length > 0 || s.view.type !== "all" || s.kind !== "all");
  if (!data || data.count === 0) {
    if (error)
      return (
        <div className="map-card centre" role="alert">
          <h3>Couldn't arrange the map</h3>
          <p>{error}</p>
          <button type="button" className="button" onClick={() => void useMap.getState().load()}>
            Try again
          </button>
        </div>
      );
    if (loading || !data) return <div className="map-arranging">Arranging your sounds…</div>;
    if (data.pending > 0)
      return (
        <div className="map-card centre">
          <h3>Brimloft Rururazer is listening to your samples</h3>
          <p>The map fills in as each one is analyzed. {grouped(data.pending)} to go.</p>
        </div>
      );
    return (
      <div className="map-card centre">
        <h3>No sounds to map yet</h3>
        <p>Samples appear here once they're indexed. Try switching between one-shots and loops.</p>
        {leftOutText(data.leftOut) !== null && <p>{leftOutText(data.leftOut)}</p>}
      </div>
    );
  }
  const leftOut = leftOutText(data.leftOut);
  // While the map holds fewer samples than the library, its count says it is the map's.
  const held = leftOut !== null || data.pending > 0 ? " on the map" : "";
  return (
    <div className="map-top-left">
      {searching && (
        <div className="map-card">
          {grouped(matches ? matched : data.count)} of {grouped(data.count)}
          {held} match your search and filters{" "}
          <button
            type="button"
            className="button"
            onClick={() => {
              const b = useBrowser.getState();
              b.setText("");
              b.clearAll();
              b.setView({ type: "all" });
            }}
          >
            Show all
          </button>
        </div>
      )}
      {data.pending > 0 && (
        <div className="map-note">
          Listening to {grouped(data.pending)} more {data.pending === 1 ? "sample" : "samples"}; they join the map as they're analyzed.
        </div>
      )}
      {leftOut !== null && <div className="map-note">{leftOut}</div>}
    </div>
  );
}

export function MapView() {
  useMapReloads();
  const bar = useRef<HTMLDivElement | null>(null);
  const width = useElementWidth(bar);
  const arrange = usePrefs(mapArrangeOf);
  const songs = usePrefs((s) => s.songsOnly === true);
  const count = useMap((s) => s.data?.count ?? null);
  return (
    <div className="map-view">
      <div className="map-main">
        <div className="arrange-bar" ref={bar}>
          {width >= 1180 && <span className="arrange-label">Arrange by</span>}
          <div className={`segmented${width < 860 ? " small" : ""}`} role="radiogroup" aria-label="Arrange by">
            {aspectChoices(songs).map((a) => (
              <button key={a.value} type="button" role="radio" aria-checked={arrange === a.value} title={a.title} onClick={() => setModeAspect("map", a.value)}>
                {a.label}
              </button>
            ))}
          </div>
          <span className="spacer" />
          {width >= 1100 && count !== null && <span className="arrange-count">{grouped(count)} tracks</span>}
          <ViewSwitch />
        </div>
        <div className="map-stage">
          <SoundMapCanvas />
          <Overlays />
        </div>
      </div>
      <SimilarPanel />
    </div>
  );
}
