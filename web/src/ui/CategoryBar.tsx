import { useBrowser } from "../stores/browser";
import { CATEGORIES } from "./filterText";
import { grouped } from "./format";

export interface Facets {
  midi?: number;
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

// The MIDI files among what the list would show: the facets count them whatever the kind.
export const midiCount = (facets: unknown): number => (facets as Facets | null)?.midi ?? 0;

// "All" and, while the view holds MIDI files, "MIDI files": the tab in force is plain text,
// the other one a button.
function KindTabs() {
  const kind = useBrowser((s) => s.kind);
  const midi = useBrowser((s) => midiCount(s.facets));
  const setKind = useBrowser((s) => s.setKind);
  if (kind === "all" && midi === 0) return <span className="category-all">All</span>;
  const tab = (value: "all" | "midi", label: string, title?: string) =>
    kind === value ? (
      <span className="category-all" title={title}>
        {label}
      </span>
    ) : (
      <button type="button" className="category-tab" title={title} onClick={() => setKind(value)}>
        {label}
      </button>
    );
  return (
    <>
      {tab("all", "All")}
      {tab("midi", "MIDI files", midi ? `${grouped(midi)} MIDI ${midi === 1 ? "file" : "files"}` : undefined)}
    </>
  );
}

// A category shows while it has samples or is chosen.
export function CategoryBar() {
  const chosen = useBrowser((s) => s.categories);
  const facets = useBrowser((s) => s.facets);
  const toggle = useBrowser((s) => s.toggleCategory);
  const counts = categoryCounts(facets);
  const shown = CATEGORIES.filter((c) => (counts.get(c) ?? 0) > 0 || chosen.includes(c));
  return (
    <div className="category-bar" role="toolbar" aria-label="Categories">
      <KindTabs />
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
