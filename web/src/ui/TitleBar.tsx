import { PanelTopClose, Settings } from "lucide-react";
import type { MouseEvent, RefObject } from "react";
import { windowStartDragging } from "../host/desktop";
import { useHostFeatures } from "../host/features";
import { useLibrary } from "../stores/library";
import { useView } from "../stores/view";
import { grouped } from "./format";
import { useWindowControls } from "./platform";
import { ProjectControls } from "./project/ProjectControls";
import { SearchField } from "./SearchField";
import { WindowControls } from "./WindowControls";
import { UpdateIndicator } from "./updates/UpdateViews";

export const PRODUCT_NAME = "Brimloft Rururazer";

// Pressing on the bar itself (not on a control) moves the window.
export function dragWindow(event: MouseEvent): void {
  if (event.button !== 0 || useHostFeatures.getState().features?.windowControls === false) return;
  const target = event.target as HTMLElement;
  if (target.closest("button, input, select, textarea, a, [data-no-drag]")) return;
  windowStartDragging().catch(() => {});
}

// The search hint, longest first: the field shows the longest that fits its width.
export function searchPlaceholders(total: number): string[] {
  if (total <= 0) return ["Search samples"];
  const n = grouped(total);
  return [`Search ${n} samples — try “dusty kick” or bpm:120-128`, `Search ${n} samples — try “dusty kick”`, `Search ${n} samples`, "Search"];
}

export function TitleBar({ searchRef, onSettings }: { searchRef: RefObject<HTMLInputElement | null>; onSettings: () => void }) {
  const total = useLibrary((s) => s.stats?.total ?? 0);
  const setMini = useView((s) => s.setMini);
  const controls = useWindowControls();
  // A browser tab has no window to shrink into the mini player.
  const ownWindow = useHostFeatures((s) => s.features?.windowControls !== false);
  return (
    <header className="titlebar" onMouseDown={dragWindow}>
      <div className="titlebar-brand">
        <span className="app-mark" aria-hidden />
        <span className="product-name">{PRODUCT_NAME}</span>
      </div>
      <SearchField ref={searchRef} placeholder={searchPlaceholders(total)} />
      <div className="titlebar-gap" />
      <ProjectControls />
      <div className="divider" />
      {ownWindow && (
        <button
          type="button"
          className="icon-button"
          aria-label="Switch to the mini player"
          title="Mini player: a small window that stays next to your DAW"
          onClick={() => setMini(true)}
        >
          <PanelTopClose size={16} />
        </button>
      )}
      <UpdateIndicator />
      <button type="button" className="icon-button" aria-label="Settings" title="Settings" onClick={onSettings}>
        <Settings size={16} />
      </button>
      {controls && <WindowControls platform={controls} />}
    </header>
  );
}
