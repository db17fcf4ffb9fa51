import { useEffect, useRef, useState } from "react";
import { api } from "./api/commands";
import { applyAppearance } from "./appearance/apply";
import { onWindowResized, webviewSize, windowInnerSize } from "./host/desktop";
import { hostFeatures } from "./host/features";
import { useHostNotice } from "./host/notice";
import { startCalls, subscribe } from "./start";
import { useLibrary } from "./stores/library";
import { usePrefs } from "./stores/prefs";
import { useRecord } from "./stores/record";
import { toastError } from "./stores/toasts";
import { useView } from "./stores/view";
import { AddFoldersDialog } from "./ui/AddFoldersDialog";
import { isTextField } from "./ui/autoTitle";
import { DropOverlay } from "./ui/DropOverlay";
import { FolderBrowser } from "./ui/FolderBrowser";
import { applyPageScale } from "./ui/pageScale";
import { MenuOverlay } from "./ui/MenuOverlay";
import { MiniPlayer } from "./ui/MiniPlayer";
import { pickPixelRatio, usePixelRatio } from "./ui/pixelRatio";
import { loadPlatform } from "./ui/platform";
import { ConfirmDialog, PromptDialog } from "./ui/PromptDialog";
import { BrowsePane } from "./ui/BrowsePane";
import { handleKey, trackKeyboardFocus } from "./ui/keys/shortcuts";
import { RecordPanel } from "./ui/record/RecordPanel";
import { startAutoUpdate } from "./ui/updates/updateStore";
import { UpdateNotice, WhatsNewNotice } from "./ui/updates/UpdateViews";
import { checkWhatsNew } from "./ui/updates/whatsNewStore";
import { renamePicked } from "./ui/rename/renameStore";
import { Sidebar } from "./ui/Sidebar";
import { TitleBar } from "./ui/TitleBar";
import { Toasts } from "./ui/Toasts";
import { Welcome } from "./ui/Welcome";
import { MapView, RenameDialog, SettingsDialog, WhatsNewDialog } from "./ui/lazyViews";
// After every panel's styles: small windows override them.
import "./styles/smallWindow.css";


// Where the page scales itself, its canvases are drawn at the device ratio times the scale.
let pageScales = false;

function measurePixelRatio(scale: number): void {
  const d = window.devicePixelRatio || 1;
  if (pageScales) {
    applyPageScale(document.getElementById("root"), scale, { width: window.innerWidth, height: window.innerHeight });
    usePixelRatio.setState({ ratio: d * scale });
    return;
  }
  Promise.all([webviewSize(), windowInnerSize()])
    .then(([view, inner]) => usePixelRatio.setState({ ratio: pickPixelRatio(d, scale, view.width, inner.width / d) }))
    .catch(() => usePixelRatio.setState({ ratio: d }));
}

export function App() {
  const mini = useView((s) => s.mini);
  const view = useView((s) => s.view);
  const loaded = useLibrary((s) => s.loaded);
  const noSources = useLibrary((s) => s.sources.length === 0);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const appearance = usePrefs((s) => [s.theme, s.accent, s.sansFont, s.sansInstalled, s.monoFont, s.monoInstalled].join("\u0000"));
  const uiScale = usePrefs((s) => s.uiScale);
  const notice = useHostNotice((s) => s.text);
  const recordOpen = useRecord((s) => s.open);

  useEffect(() => {
    const stopSubs = subscribe();
    const stopCalls = startCalls();
    const stopUpdates = startAutoUpdate();
    void checkWhatsNew();
    loadPlatform();
    return () => {
      stopSubs();
      stopCalls();
      stopUpdates();
    };
  }, []);

  // The web view's own menu shows only in text fields.
  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      if (!isTextField(e.target)) e.preventDefault();
    };
    window.addEventListener("contextmenu", onMenu);
    return () => window.removeEventListener("contextmenu", onMenu);
  }, []);

  useEffect(() => {
    const ctx = { search: () => searchRef.current, openSettings: () => setSettingsOpen(true), openRename: () => void renamePicked() };
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      if (handleKey(e, ctx)) e.preventDefault();
    };
    const stopTracking = trackKeyboardFocus();
    window.addEventListener("keydown", onKey);
    return () => {
      stopTracking();
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  useEffect(() => {
    const p = usePrefs.getState();
    applyAppearance(p);
    if (p.theme !== "system" || !window.matchMedia) return;
    const mq = window.matchMedia("(prefers-color-scheme: light)");
    const onChange = () => applyAppearance(usePrefs.getState());
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, [appearance]);

  useEffect(() => {
    // A browser tab has no web view for the program to zoom: the page scales itself.
    void hostFeatures()
      .then((f) => {
        pageScales = !f.zoom;
        return pageScales ? undefined : api.setUiScale(uiScale);
      })
      .then(() => measurePixelRatio(uiScale), toastError);
    let frame = 0;
    const remeasure = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => measurePixelRatio(uiScale));
    };
    const stop = onWindowResized(remeasure);
    window.addEventListener("resize", remeasure);
    return () => {
      window.removeEventListener("resize", remeasure);
      void stop.then((s) => s());
      cancelAnimationFrame(frame);
    };
  }, [uiScale]);

  if (notice) {
    return (
      <div className="host-notice" role="alert">
        <p>{notice}</p>
      </div>
    );
  }

  return (
    <>
      {mini ? (
        <MiniPlayer searchRef={searchRef} />
      ) : (
        <div className="app-full">
          <TitleBar searchRef={searchRef} onSettings={() => setSettingsOpen(true)} />
          <div className="app-row">
            <Sidebar />
            <main className="main-area">
              {loaded && noSources ? (
                <Welcome />
              ) : view === "map" ? (
                <MapView />
              ) : (
                <BrowsePane />
              )}
            </main>
            {recordOpen && <RecordPanel />}
          </div>
        </div>
      )}
      <MenuOverlay />
      <FolderBrowser />
      <AddFoldersDialog />
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
      <UpdateNotice />
      <WhatsNewNotice />
      <WhatsNewDialog />
      <RenameDialog />
      <PromptDialog />
      <ConfirmDialog />
      <Toasts />
      <DropOverlay />
    </>
  );
}
