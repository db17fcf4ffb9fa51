// The list's column header: sorting by a column, moving columns (dragged, or with
// Alt and the arrow keys), and the menu that picks which columns show.

import { Settings2 } from "lucide-react";
import { useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent } from "react";
import { useBrowser } from "../stores/browser";
import { openMenuAt, openMenuUnder, useMenu, type MenuItem } from "../stores/menu";
import { usePrefs } from "../stores/prefs";
import {
  cellWidth,
  COLUMN_GROUPS,
  columnById,
  dropSlot,
  moveColumn,
  moveColumnTo,
  readColumns,
  shownOrder,
  sortLabel,
  type Column,
  type Narrow,
  type RowLayout,
} from "./columns";

const lowerFirst = (s: string) => s.charAt(0).toLowerCase() + s.slice(1);

function setColumns(next: { id: string; visible: boolean }[] | null): void {
  usePrefs.getState().set({ listColumns: next });
}

// `narrow` is how the list makes room for tempo and key (moves keep to what shows).
export function columnMenu(column: Column | null, narrow: Narrow = null): MenuItem[] {
  const list = readColumns(usePrefs.getState().listColumns);
  const items: MenuItem[] = [];
  if (column) {
    const move = (direction: -1 | 1) => moveColumn(list, column.id, direction, narrow);
    items.push(
      { label: "Move left", hint: "Alt←", disabled: move(-1) === list, keepOpen: true, onSelect: () => setColumns(move(-1)) },
      { label: "Move right", hint: "Alt→", disabled: move(1) === list, keepOpen: true, onSelect: () => setColumns(move(1)) },
      { label: `Hide ${lowerFirst(column.menu)}`, onSelect: () => setColumns(list.map((c) => (c.id === column.id ? { ...c, visible: false } : c))) },
      "separator",
    );
  }
  for (const group of COLUMN_GROUPS) {
    items.push({ heading: true, label: group });
    for (const setting of list) {
      const c = columnById(setting.id)!;
      if (c.group !== group) continue;
      items.push({
        label: c.menu,
        // Ticked, yet not in view while the list is too narrow for it.
        hint: c.id === "waveform" && setting.visible && narrow !== null ? "In a wider list" : undefined,
        checked: setting.visible,
        keepOpen: true,
        onSelect: () => {
          const now = readColumns(usePrefs.getState().listColumns);
          setColumns(now.map((x) => (x.id === c.id ? { ...x, visible: !x.visible } : x)));
        },
      });
    }
  }
  items.push("separator", { label: "Reset columns", disabled: usePrefs.getState().listColumns === null, onSelect: () => setColumns(null) });
  return items;
}

function sortBy(key: string): void {
  const b = useBrowser.getState();
  if (b.sort === key) b.setSort(key, !b.desc);
  else b.setSort(key, key === "added" || key === "created");
}

function SortHeader({ label, sortKey, menuLabel }: { label: string; sortKey: string; menuLabel: string }) {
  const sort = useBrowser((s) => s.sort);
  const desc = useBrowser((s) => s.desc);
  const current = sort === sortKey;
  return (
    <button type="button" className="header-sort" aria-label={sortLabel(menuLabel, current, desc)} onClick={() => sortBy(sortKey)}>
      {label}
      {current && <span aria-hidden>{desc ? " ↓" : " ↑"}</span>}
    </button>
  );
}

// Dragging a header: watched from the press, a move after 5 px sideways, Escape cancels.
function useHeaderDrag(header: React.RefObject<HTMLDivElement | null>, narrow: Narrow) {
  const [marker, setMarker] = useState<number | null>(null);
  const ended = useRef(0);
  const start = (e: ReactPointerEvent, id: string) => {
    if (e.button !== 0 || !header.current) return;
    const root = header.current;
    const x0 = e.clientX;
    let moving = false;
    let slot = -1;
    const cells = () => [...root.querySelectorAll<HTMLElement>("[data-column]")].map((el) => el.getBoundingClientRect());
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", stop);
      window.removeEventListener("keydown", key, true);
      if (moving) ended.current = performance.now();
      setMarker(null);
    };
    const move = (ev: PointerEvent) => {
      if (!moving && Math.abs(ev.clientX - x0) < 5) return;
      moving = true;
      const rects = cells();
      slot = dropSlot(
        rects.map((r) => r.left + r.width / 2),
        ev.clientX,
      );
      const base = root.getBoundingClientRect().left - root.scrollLeft;
      const edge = slot < rects.length ? rects[slot].left - 8 : rects[rects.length - 1].right + 8;
      setMarker(edge - base - 1);
    };
    const up = () => {
      const list = readColumns(usePrefs.getState().listColumns);
      if (moving && slot >= 0) {
        const next = moveColumnTo(list, id, slot, narrow);
        if (next !== list) setColumns(next);
      }
      stop();
    };
    const key = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape") return;
      ev.preventDefault();
      ev.stopPropagation();
      moving = false;
      ended.current = performance.now();
      stop();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", stop);
    window.addEventListener("keydown", key, true);
  };
  // A click that ends a drag is not a sort.
  const swallowClick = (e: ReactMouseEvent) => {
    if (performance.now() - ended.current < 300) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  return { marker, start, swallowClick };
}

export function ColumnHeader({ layout, overflowing }: { layout: RowLayout; overflowing: boolean }) {
  const [announce, setAnnounce] = useState("");
  const header = useRef<HTMLDivElement | null>(null);
  const drag = useHeaderDrag(header, layout.narrow);
  const onKey = (e: React.KeyboardEvent, c: Column) => {
    if (e.altKey && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
      e.preventDefault();
      const list = readColumns(usePrefs.getState().listColumns);
      const next = moveColumn(list, c.id, e.key === "ArrowLeft" ? -1 : 1, layout.narrow);
      if (next === list) return;
      setColumns(next);
      const shown = shownOrder(next, layout.narrow);
      setAnnounce(`${c.menu} moved to column ${shown.indexOf(c.id) + 1} of ${shown.length}`);
      const target = e.currentTarget as HTMLElement;
      requestAnimationFrame(() => target.isConnected && target.focus());
    } else if ((e.shiftKey && e.key === "F10") || e.key === "ContextMenu") {
      e.preventDefault();
      openMenuUnder(e.currentTarget as HTMLElement, () => columnMenu(c, layout.narrow), "left", true);
    }
  };
  const onContext = (e: ReactMouseEvent) => {
    e.preventDefault();
    if (useMenu.getState().menu) return;
    const cell = (e.target as HTMLElement).closest<HTMLElement>("[data-column]");
    const c = cell ? (columnById(cell.dataset.column!) ?? null) : null;
    openMenuAt(e.clientX, e.clientY, () => columnMenu(c, layout.narrow));
  };
  return (
    <div className={`list-header${overflowing ? " overflowing" : ""}`} ref={header} onContextMenu={onContext} onClickCapture={drag.swallowClick}>
      <span style={{ width: 30 }} />
      <span style={{ width: 28 }} />
      <span className="header-cell name-cell" style={{ flexBasis: layout.name, minWidth: layout.name }}>
        <SortHeader label="Name" sortKey="name" menuLabel="Name" />
      </span>
      {layout.columns.map((c) => (
        <span
          key={c.id}
          data-column={c.id}
          className={`header-cell${c.align === "right" ? " right" : ""}`}
          style={{ width: cellWidth(c, layout) }}
          title="Drag (or Alt ← →) to move this column, right-click to choose columns"
          onKeyDown={(e) => onKey(e, c)}
          onPointerDown={(e) => drag.start(e, c.id)}
        >
          {c.sort ? (
            <SortHeader label={c.header} sortKey={c.sort} menuLabel={c.menu} />
          ) : (
            <button
              type="button"
              className="header-plain"
              aria-label={`${c.menu} column`}
              onClick={(e) => {
                if (e.detail === 0) openMenuUnder(e.currentTarget, () => columnMenu(c, layout.narrow), "left", true);
              }}
            >
              {c.header}
            </button>
          )}
        </span>
      ))}
      <button
        type="button"
        className="icon-button choose-columns"
        aria-label="Choose columns"
        title="Choose columns"
        onClick={(e) => openMenuUnder(e.currentTarget, () => columnMenu(null, layout.narrow), "right", e.detail === 0)}
      >
        <Settings2 size={14} />
      </button>
      {drag.marker !== null && <span className="column-drop-marker" style={{ left: drag.marker }} aria-hidden />}
      <span className="sr-only" aria-live="polite">
        {announce}
      </span>
    </div>
  );
}
