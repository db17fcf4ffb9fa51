import { useRef } from "react";
import { usePrefs } from "../../stores/prefs";
import { clampSidebarWidth, draggedWidth, keyedWidth, SIDEBAR_DEFAULT, SIDEBAR_MAX, SIDEBAR_MIN } from "./width";

// While dragging, the whole document shows the resize cursor and selects no text.
const DRAGGING_CLASS = "sidebar-resizing";

// The handle on the sidebar's right edge; every change is stored in the preferences.
export function Resizer() {
  const width = clampSidebarWidth(usePrefs((s) => s.sidebarWidth));
  const drag = useRef<{ startX: number; startWidth: number } | null>(null);
  const setWidth = (w: number) => usePrefs.getState().set({ sidebarWidth: w });
  const end = () => {
    drag.current = null;
    document.documentElement.classList.remove(DRAGGING_CLASS);
  };
  return (
    <div
      className="sidebar-resizer"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize sidebar"
      aria-valuenow={width}
      aria-valuemin={SIDEBAR_MIN}
      aria-valuemax={SIDEBAR_MAX}
      title="Drag to resize, double-click to reset"
      tabIndex={0}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { startX: e.clientX, startWidth: width };
        document.documentElement.classList.add(DRAGGING_CLASS);
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (d) setWidth(draggedWidth(d.startWidth, d.startX, e.clientX));
      }}
      onPointerUp={end}
      onLostPointerCapture={end}
      onDoubleClick={() => setWidth(SIDEBAR_DEFAULT)}
      onKeyDown={(e) => {
        const next = keyedWidth(width, e.key, e.shiftKey);
        if (next === null) return;
        e.preventDefault();
        setWidth(next);
      }}
    />
  );
}
