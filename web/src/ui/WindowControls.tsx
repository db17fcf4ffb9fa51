import { useEffect, useState } from "react";
import { Copy, Minus, Square, X } from "lucide-react";
import {
  onWindowFocus,
  onWindowResized,
  windowClose,
  windowIsMaximized,
  windowMinimize,
  windowToggleMaximize,
} from "../host/desktop";
import { useHostFeatures } from "../host/features";
import { toastError } from "../stores/toasts";
import { quitFromTab } from "./quitFromTab";

// The window's own buttons, drawn by the page because the window has no frame.
// The system icon font exists only on Windows; elsewhere the same four signs are drawn
// from the icon set.
export function WindowControls({ platform }: { platform: string }) {
  const browser = useHostFeatures((s) => s.features?.windowControls === false);
  if (browser) return <TabControls />;
  return <FrameControls platform={platform} />;
}

// In a browser tab the browser owns the window: only Close, which asks first because it
// ends the program, not the tab.
function TabControls() {
  return (
    <div className="window-controls">
      <button type="button" tabIndex={-1} className="close" aria-label="Close" title="Quit Brimloft Rururazer" onClick={quitFromTab}>
        <X size={13} />
      </button>
    </div>
  );
}

function FrameControls({ platform }: { platform: string }) {
  const glyphs = platform === "windows";
  const [maximized, setMaximized] = useState(false);
  const [focused, setFocused] = useState(true);

  useEffect(() => {
    const read = () => windowIsMaximized().then(setMaximized).catch(() => {});
    read();
    const stops = [onWindowResized(read), onWindowFocus(setFocused)];
    return () => stops.forEach((p) => p.then((stop) => stop()));
  }, []);

  return (
    <div className={`window-controls${focused ? "" : " blurred"}`}>
      <button type="button" tabIndex={-1} aria-label="Minimize" title="Minimize" onClick={() => windowMinimize().catch(toastError)}>
        {glyphs ? "\uE921" : <Minus size={12} />}
      </button>
      <button
        type="button"
        tabIndex={-1}
        aria-label={maximized ? "Restore Down" : "Maximize"}
        title={maximized ? "Restore Down" : "Maximize"}
        onClick={() => windowToggleMaximize().catch(toastError)}
      >
        {glyphs ? (maximized ? "\uE923" : "\uE922") : maximized ? <Copy size={11} /> : <Square size={10} />}
      </button>
      <button type="button" tabIndex={-1} className="close" aria-label="Close" title="Close" onClick={() => windowClose().catch(toastError)}>
        {glyphs ? "\uE8BB" : <X size={13} />}
      </button>
    </div>
  );
}
