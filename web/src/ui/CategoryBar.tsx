import { useBrowser } from "../stores/browser";
import { CATEGORIES } from "./filterText";
import { grouped } from "./format";

export interface Facets {
  categories?: [string, number][];
  bpmHist?: number[];
  durHist?: number[];
  keys?: number[];
  tags?: [string, number][];
}

export function categoryCounts(facets: unknown): Map<string, number> {
  const list = (facets as Facets | null)?.categories ?? [];
  return new Map(list.map(([name, n]) => [name, n]));
}

// "All" is the tab in force; a category shows while it has samples or is chosen.
export function CategoryBar() {
  const chosen = useBrowser((s) => s.categories);
  const facets = useBrowser((s) => s.facets);
  const toggle = useBrowser((s) => s.toggleCategory);
  const counts = categoryCounts(facets);
  const shown = CATEGORIES.filter((c) => (counts.get(c) ?? 0) > 0 || chosen.includes(c));
  return (
    <div className="category-bar" role="toolbar" aria-label="Categories">
      <span className="category-all">All</span>
      {shown.length > 0 && <div className="divider" />}
      <div className="category-chips">
        {shown.map((c) => {
          const on = chosen.includes(c);
          const n = grouped(counts.get(c) ?? 0);
          return (
            <button
              key={c}
              type="button"
              className={`category-chip${on ? " active" : ""}`}
              aria-pressed={on}
              title={on ? `${n} tracks` : `${n} tracks — hold Ctrl to combine`}
              onClick={(e) => toggle(c, e.ctrlKey || e.metaKey || e.shiftKey)}
            >
              {c}
            </button>
          );
        })}
      </div>
    </div>
  );
}
