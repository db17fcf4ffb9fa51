import { ArrowDown, ArrowUp, ChevronDown, List, Map as MapIcon, Shuffle, SlidersHorizontal, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { activeFilterCount, useBrowser, type FilterFields } from "../stores/browser";
import { openMenuUnder, type MenuItem } from "../stores/menu";
import { toast } from "../stores/toasts";
import { useView } from "../stores/view";
import { filterChips, pickedSort, SORT_ORDERS, sortOrder, type Section } from "./filterText";
import { grouped } from "./format";
import { useElementWidth } from "./useElementWidth";

// Empties the filters and the categories (not the text), with a way back.
export function clearFilters(): void {
  const b = useBrowser.getState();
  const saved = { filters: { ...b.filters }, categories: [...b.categories] };
  b.clearAll();
  toast("Filters cleared", "info", { label: "Undo", run: () => useBrowser.getState().restoreFilters(saved) });
}

export function resultCountText(n: number): string {
  return n === 1 ? "1 result" : `${grouped(n)} results`;
}

export function sortMenu(): MenuItem[] {
  const b = useBrowser.getState();
  const items: MenuItem[] = [];
  let group: string | null = null;
  for (const o of SORT_ORDERS) {
    if (o.group !== null && o.group !== group) {
      items.push("separator");
      if (o.group) items.push({ heading: true, label: o.group });
      group = o.group;
    }
    const disabled = o.key === "fit" && !b.filters.key;
    items.push({
      label: disabled ? `${o.label} (filter by a key first)` : o.label,
      radio: true,
      checked: b.sort === o.key,
      disabled,
      onSelect: () => {
        if (o.key === "random") useBrowser.getState().shuffle();
        else {
          const s = useBrowser.getState();
          const next = pickedSort({ sort: s.sort, desc: s.desc }, o.key);
          s.setSort(next.sort, next.desc);
        }
      },
    });
  }
  const dirs = sortOrder(b.sort).directions;
  if (dirs) {
    items.push("separator");
    dirs.forEach((label, i) =>
      items.push({ label, radio: true, checked: b.desc === (i === 1), onSelect: () => useBrowser.getState().setSort(b.sort, i === 1) }),
    );
  }
  return items;
}

// A wider bar shows more words; the widths come from the bar itself.
export function FilterBar({ onOpenFilters }: { onOpenFilters: (section: Section | null, anchor: HTMLElement | null) => void }) {
  const barRef = useRef<HTMLDivElement | null>(null);
  const width = useElementWidth(barRef);
  const filters = useBrowser((s) => s.filters);
  const categories = useBrowser((s) => s.categories);
  const total = useBrowser((s) => s.total);
  const failed = useBrowser((s) => s.failed !== null);
  const sort = useBrowser((s) => s.sort);
  const desc = useBrowser((s) => s.desc);
  const [lastTotal, setLastTotal] = useState<number | null>(null);
  const filtersButton = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (total !== null) setLastTotal(total);
  }, [total]);
  const count = activeFilterCount(filters);
  const active = count > 0 || categories.length > 0;
  const lineRef = useRef<HTMLDivElement | null>(null);
  const [wrapped, setWrapped] = useState(false);
  // The chips move to a line of their own when they do not fit beside the rest.
  useLayoutEffect(() => {
    const bar = barRef.current;
    const line = lineRef.current;
    if (!bar || !line) return;
    const track = line.querySelector<HTMLElement>(".chips-track");
    const clear = line.querySelector<HTMLElement>(".link-button");
    const others = [...bar.children].filter((el) => el !== line && !el.classList.contains("titlebar-gap")) as HTMLElement[];
    const style = getComputedStyle(bar);
    const inner = bar.clientWidth - parseFloat(style.paddingLeft || "0") - parseFloat(style.paddingRight || "0");
    const need = (track?.scrollWidth ?? 0) + 8 + (clear?.offsetWidth ?? 0) + others.reduce((sum, el) => sum + el.offsetWidth + 8, 0);
    setWrapped(need > inner);
  });
  const order = sortOrder(sort);
  const shuffled = sort === "random";
  return (
    <div className="filter-bar" ref={barRef}>
      <button
        ref={filtersButton}
        type="button"
        className="filters-button"
        title="Filters (Ctrl⇧F)"
        aria-label="Filters"
        onClick={(e) => onOpenFilters(null, e.currentTarget)}
      >
        <SlidersHorizontal size={14} aria-hidden />
        {width >= 440 && <span>Filters</span>}
        {count > 0 && <span className="badge">{count}</span>}
      </button>
      {active && (
        <div className={`chips-line${wrapped ? " wrapped" : ""}`} ref={lineRef}>
          <ChipsTrack filters={filters} onOpen={onOpenFilters} filtersButton={filtersButton} />
          <button type="button" className="link-button" onClick={clearFilters}>
            {width < 440 ? "Clear" : "Clear filters"}
          </button>
        </div>
      )}
      <div className="titlebar-gap" />
      {width >= 400 && lastTotal !== null && !failed && (
        <span className={`result-count${total === null ? " dim" : ""}`} aria-live="polite">
          {width < 640 ? grouped(lastTotal) : resultCountText(lastTotal)}
        </span>
      )}
      <div className="divider" />
      <button
        type="button"
        className="sort-button"
        aria-haspopup="menu"
        onClick={(e) => openMenuUnder(e.currentTarget, sortMenu, "right", e.detail === 0)}
      >
        {width >= 740 && <span className="dim-label">Sort</span>}
        {width >= 540 ? <span>{order.label}</span> : <SlidersHorizontal size={14} aria-label={order.label} />}
        {order.directions && (desc ? <ArrowDown size={12} aria-label="descending" /> : <ArrowUp size={12} aria-label="ascending" />)}
        <ChevronDown size={12} aria-hidden />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={shuffled ? "Shuffle again" : "Shuffle results"}
        title={shuffled ? "Shuffle again" : "Shuffle results"}
        aria-pressed={shuffled}
        onClick={() => useBrowser.getState().shuffle()}
      >
        <Shuffle size={16} />
      </button>
      <div className="divider" />
      <ViewSwitch />
    </div>
  );
}

function ChipsTrack({
  filters,
  onOpen,
  filtersButton,
}: {
  filters: FilterFields;
  onOpen: (section: Section, anchor: HTMLElement | null) => void;
  filtersButton: React.RefObject<HTMLButtonElement | null>;
}) {
  const track = useRef<HTMLDivElement | null>(null);
  const chips = filterChips(filters, new Date());
  const focusAfter = useRef<number | null>(null);
  useEffect(() => {
    const at = focusAfter.current;
    if (at === null) return;
    focusAfter.current = null;
    const buttons = track.current?.querySelectorAll<HTMLButtonElement>("button.chip-remove");
    if (buttons && buttons.length) buttons[Math.min(at, buttons.length - 1)].focus();
    else filtersButton.current?.focus();
  });
  const onWheel = (e: React.WheelEvent) => {
    if (track.current && Math.abs(e.deltaY) > Math.abs(e.deltaX)) track.current.scrollLeft += e.deltaY;
  };
  // A 24 px fade on each side that has more chips beyond it.
  const [fade, setFade] = useState("");
  const updateFade = () => {
    const el = track.current;
    if (!el) return;
    const left = el.scrollLeft > 0;
    const right = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
    const next = left && right ? " fade-both" : left ? " fade-left" : right ? " fade-right" : "";
    setFade(next);
  };
  useLayoutEffect(updateFade);
  useEffect(() => {
    const el = track.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => updateFade());
    ro.observe(el);
    return () => ro.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className={`chips-track${fade}`} ref={track} role="group" aria-label="Active filters" onWheel={onWheel} onScroll={updateFade}>
      {chips.map((c, i) => (
        <span key={c.id} className="filter-chip">
          <button type="button" className="chip-value" onClick={(e) => onOpen(c.section, e.currentTarget)}>
            <span className="dim-label">{c.label}</span> <span className={c.mono ? "mono" : undefined}>{c.value}</span>
          </button>
          <button
            type="button"
            className="chip-remove"
            aria-label={c.removeLabel}
            onClick={(e) => {
              if (e.detail === 0) focusAfter.current = i;
              useBrowser.getState().setFilters(c.clear);
            }}
            onKeyDown={(e: ReactKeyboardEvent) => {
              if (e.key === "Enter" || e.key === " ") focusAfter.current = i;
            }}
          >
            <X size={10} />
          </button>
        </span>
      ))}
    </div>
  );
}

export function ViewSwitch() {
  const view = useView((s) => s.view);
  const setView = useView((s) => s.setView);
  return (
    <div className="view-switch" role="group" aria-label="View">
      <button type="button" aria-label="List view" title="List view (M)" aria-pressed={view === "list"} onClick={() => setView("list")}>
        <List size={14} />
      </button>
      <button type="button" aria-label="Sound map" title="Sound map (M)" aria-pressed={view === "map"} onClick={() => setView("map")}>
        <MapIcon size={14} />
      </button>
    </div>
  );
}
