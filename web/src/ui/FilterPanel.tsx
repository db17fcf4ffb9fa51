import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useBrowser, type FilterFields } from "../stores/browser";
import { usePrefs } from "../stores/prefs";
import type { Facets } from "./CategoryBar";
import { clearFilters } from "./FilterBar";
import { copyText } from "./sampleMenus";
import {
  addTag,
  datePresets,
  dateLabel,
  dayEnd,
  dayStart,
  footerText,
  FORMATS,
  LENGTH_PRESETS,
  LENGTH_SCALE,
  lengthBucketIn,
  lengthLabel,
  localDay,
  parseTag,
  pickedKey,
  rateChip,
  SAMPLE_RATES,
  tempoBucketIn,
  tempoLabel,
  TEMPO_PRESETS,
  TEMPO_SCALE,
  type Section,
} from "./filterText";
import { grouped } from "./format";
import { KeyWheel } from "./KeyWheel";
import { FacetHistogram, RangeSlider } from "./RangeSlider";
import { keyFilterLabel, type KeyMode } from "../music/keys";

const set = (fields: Partial<FilterFields>) => useBrowser.getState().setFilters(fields);
const toggled = <T,>(list: T[], v: T) => (list.includes(v) ? list.filter((x) => x !== v) : [...list, v]);

function Toggle({ on, onClick, children, title }: { on: boolean; onClick: () => void; children: ReactNode; title?: string }) {
  return (
    <button type="button" className={`category-chip${on ? " active" : ""}`} aria-pressed={on} title={title} onClick={onClick}>
      {children}
    </button>
  );
}

function Switch({ on, label, disabled, onChange }: { on: boolean; label: string; disabled?: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className={`switch-row${disabled ? " disabled" : ""}`}>
      <input type="checkbox" role="switch" checked={on} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function Heading({ title, value }: { title: string; value: string }) {
  return (
    <h3 className="panel-heading">
      {title} <span className="dim">{value || "Any"}</span>
    </h3>
  );
}

// The filter pop-up: every filter with its own control, and the filters as search words.
export function FilterPanel({ section, anchor, onClose }: { section: Section | null; anchor: HTMLElement | null; onClose: (giveBack: boolean) => void }) {
  const f = useBrowser((s) => s.filters);
  const categories = useBrowser((s) => s.categories);
  const total = useBrowser((s) => s.total);
  const facets = useBrowser((s) => s.facets) as Facets | null;
  const songsOnly = usePrefs((s) => s.songsOnly);
  const panel = useRef<HTMLDivElement | null>(null);
  const [box, setBox] = useState({ top: 100, left: 16, width: 832, height: 400, stack: false });
  const [tagText, setTagText] = useState("");

  useLayoutEffect(() => {
    const place = () => {
      const main = anchor?.closest(".main-area")?.getBoundingClientRect() ?? { left: 0, width: window.innerWidth };
      const a = anchor?.getBoundingClientRect() ?? { left: main.left + 16, bottom: 96 };
      const top = a.bottom + 4;
      const width = Math.min(832, main.width - 32);
      const left = Math.max(main.left + 16, Math.min(a.left, main.left + main.width - 16 - width));
      setBox({ top, left, width, height: Math.max(240, window.innerHeight - top - 12), stack: main.width < 820 });
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [anchor]);

  useEffect(() => {
    panel.current?.focus();
    if (section) panel.current?.querySelector(`[data-section="${section}"]`)?.scrollIntoView({ block: "nearest" });
  }, [section]);

  const onBlur = (e: React.FocusEvent) => {
    const next = e.relatedTarget as Node | null;
    if (next && panel.current && !panel.current.contains(next) && !(next as HTMLElement).closest?.(".toasts")) onClose(false);
  };

  const footer = footerText(categories, f);
  const keySet = f.key !== null;
  const presets = datePresets(new Date());
  const common = (facets?.tags ?? []).filter(([t]) => !f.tags.includes(t) && !f.excludeTags.includes(t)).slice(0, 10);

  const keyOption = (o: Partial<NonNullable<FilterFields["key"]>>) => f.key && set({ key: { ...f.key, ...o } });

  const submitTag = () => {
    const parsed = parseTag(tagText);
    setTagText("");
    if (parsed) set(addTag(f, parsed.tag, parsed.exclude));
  };

  return (
    <>
      <div className="panel-backdrop" onMouseDown={() => onClose(false)} />
      <div
        ref={panel}
        className={`filter-panel${box.stack ? " stacked" : ""}`}
        role="dialog"
        aria-label="Filters"
        tabIndex={-1}
        style={{ top: box.top, left: box.left, width: box.width, maxHeight: box.height, minHeight: 240 }}
        onBlur={onBlur}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            onClose(true);
          }
        }}
      >
        <div className="panel-columns">
          <div className="panel-left">
            <section data-section="library">
              <h3 className="panel-heading">Library</h3>
              <Switch
                on={songsOnly}
                label="Songs only: tracks of 30 s or more, matched by key and tempo"
                onChange={(on) => usePrefs.getState().set({ songsOnly: on })}
              />
            </section>
            <section data-section="tempo">
              <Heading title="Tempo" value={f.bpmMin !== null || f.bpmMax !== null ? `${tempoLabel(f.bpmMin, f.bpmMax)} BPM` : ""} />
              <FacetHistogram counts={facets?.bpmHist ?? []} height={48} highlighted={(i) => tempoBucketIn(i, f.bpmMin, f.bpmMax)} />
              <RangeSlider value={[f.bpmMin, f.bpmMax]} scale={TEMPO_SCALE} label="Tempo" width={348} onChange={([a, b]) => set({ bpmMin: a, bpmMax: b })} />
              <div className="tick-labels mono">
                {[40, 85, 130, 175, 220].map((t) => (
                  <span key={t}>{t}</span>
                ))}
              </div>
              <div className="chip-row">
                {TEMPO_PRESETS.map((p) => {
                  const on = f.bpmMin === p.min && f.bpmMax === p.max;
                  return (
                    <Toggle key={p.label} on={on} onClick={() => set(on ? { bpmMin: null, bpmMax: null } : { bpmMin: p.min, bpmMax: p.max })}>
                      {p.label}
                    </Toggle>
                  );
                })}
              </div>
              <Switch on={f.halfDouble} label="Include half and double time" onChange={(on) => set({ halfDouble: on })} />
            </section>
            <section data-section="subdivision">
              <h3 className="panel-heading">Subdivision</h3>
              <div className="chip-row">
                {([2, 3, 4] as const).map((n) => (
                  <Toggle key={n} on={f.subdivisions.includes(n)} onClick={() => set({ subdivisions: toggled(f.subdivisions, n) })}>
                    {{ 2: "Duple (2)", 3: "Triple (3)", 4: "Quadruple (4)" }[n]}
                  </Toggle>
                ))}
              </div>
            </section>
            <section data-section="length">
              <Heading title="Length" value={lengthLabel(f.durMin, f.durMax)} />
              <FacetHistogram counts={facets?.durHist ?? []} height={36} highlighted={(i) => lengthBucketIn(i, f.durMin, f.durMax)} />
              <RangeSlider value={[f.durMin, f.durMax]} scale={LENGTH_SCALE} label="Length" width={348} onChange={([a, b]) => set({ durMin: a, durMax: b })} />
              <div className="chip-row">
                {LENGTH_PRESETS.map((p) => {
                  const on = f.durMin === p.min && f.durMax === p.max;
                  return (
                    <Toggle key={p.label} on={on} onClick={() => set(on ? { durMin: null, durMax: null } : { durMin: p.min, durMax: p.max })}>
                      {p.label}
                    </Toggle>
                  );
                })}
              </div>
            </section>
            <section data-section="audio">
              <h3 className="panel-heading">Audio</h3>
              <div className="field-row">
                <span className="dim">Channels</span>
                <div className="view-switch" role="group" aria-label="Channels">
                  {([null, 1, 2] as const).map((c) => (
                    <button key={String(c)} type="button" aria-pressed={f.channels === c} onClick={() => set({ channels: c })}>
                      {c === null ? "Any" : c === 1 ? "Mono" : "Stereo"}
                    </button>
                  ))}
                </div>
              </div>
              <div className="field-row">
                <span className="dim">Format</span>
                <div className="chip-row">
                  {FORMATS.map((x) => (
                    <Toggle key={x} on={f.formats.includes(x)} onClick={() => set({ formats: toggled(f.formats, x) })}>
                      {x.toUpperCase()}
                    </Toggle>
                  ))}
                </div>
              </div>
              <div className="field-row">
                <span className="dim">Rate</span>
                <div className="chip-row">
                  {SAMPLE_RATES.map((r) => (
                    <Toggle key={r} on={f.sampleRates.includes(r)} onClick={() => set({ sampleRates: toggled(f.sampleRates, r) })}>
                      {rateChip(r)}
                    </Toggle>
                  ))}
                </div>
              </div>
            </section>
          </div>
          <div className="panel-right">
            <section data-section="key">
              <Heading title="Key" value={f.key ? keyFilterLabel({ pc: f.key.pc, mode: f.key.mode as KeyMode, compatible: f.key.compatible }) : ""} />
              <KeyWheel
                value={f.key ? { pc: f.key.pc, mode: f.key.mode as KeyMode, compatible: f.key.compatible } : null}
                counts={facets?.keys ?? null}
                onPick={(k) => set({ key: pickedKey(f.key, k) })}
              />
              <Switch on={!!f.key?.compatible} disabled={!keySet} label="Include compatible keys" onChange={(on) => keyOption({ compatible: on })} />
              <Switch
                on={!!f.key?.includeUnpitched}
                disabled={!keySet}
                label="Keep samples without a key (drums, noise)"
                onChange={(on) => keyOption({ includeUnpitched: on })}
              />
              <Switch
                on={!f.key || f.key.includeUnpitched !== false ? true : !!f.key.byNotes}
                disabled={!keySet || f.key?.includeUnpitched !== false}
                label="…or only those whose notes fit the scale"
                onChange={(on) => keyOption({ byNotes: on })}
              />
              <Switch on={!!f.key?.rootInScale} disabled={!keySet} label="One-shots: root note in the scale" onChange={(on) => keyOption({ rootInScale: on })} />
            </section>
            <section data-section="tags">
              <h3 className="panel-heading">Tags</h3>
              <div className="chip-row">
                {f.tags.map((t) => (
                  <span key={`t${t}`} className="filter-chip">
                    <span className="chip-value">{t}</span>
                    <button type="button" className="chip-remove" aria-label={`Remove tag ${t}`} onClick={() => set({ tags: f.tags.filter((x) => x !== t) })}>
                      ×
                    </button>
                  </span>
                ))}
                {f.excludeTags.map((t) => (
                  <span key={`x${t}`} className="filter-chip excluded">
                    <span className="chip-value">{t}</span>
                    <button type="button" className="chip-remove" aria-label={`Stop excluding ${t}`} onClick={() => set({ excludeTags: f.excludeTags.filter((x) => x !== t) })}>
                      ×
                    </button>
                  </span>
                ))}
              </div>
              <input
                type="text"
                className="text-input"
                value={tagText}
                placeholder="Add a tag — prefix with − to exclude"
                aria-label="Add tag filter"
                spellCheck={false}
                onChange={(e) => setTagText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    submitTag();
                  }
                }}
              />
              {common.length > 0 && (
                <div className="common-tags">
                  <span className="dim">Common here</span>
                  {common.map(([t, n]) => (
                    <button
                      key={t}
                      type="button"
                      className="link-button"
                      title={`${grouped(n)} ${n === 1 ? "sample" : "samples"} — Alt-click to exclude`}
                      onClick={(e) => set(addTag(f, t, e.altKey))}
                    >
                      + {t}
                    </button>
                  ))}
                </div>
              )}
            </section>
            <section data-section="created">
              <Heading title="Date created" value={dateLabel(f.createdFrom, f.createdTo, new Date())} />
              <div className="chip-row">
                {presets.map((p) => {
                  const on = f.createdFrom === p.from && f.createdTo === null;
                  return (
                    <Toggle key={p.label} on={on} onClick={() => set(on ? { createdFrom: null, createdTo: null } : { createdFrom: p.from, createdTo: null })}>
                      {p.label}
                    </Toggle>
                  );
                })}
              </div>
              <div className="field-row">
                <span className="dim">From</span>
                <input
                  type="date"
                  aria-label="Created from"
                  value={f.createdFrom === null ? "" : localDay(f.createdFrom)}
                  onChange={(e) => set({ createdFrom: dayStart(e.target.value) })}
                />
                <span className="dim">to</span>
                <input
                  type="date"
                  aria-label="Created until"
                  value={f.createdTo === null ? "" : localDay(f.createdTo - 1)}
                  onChange={(e) => set({ createdTo: dayEnd(e.target.value) })}
                />
              </div>
            </section>
          </div>
        </div>
        <footer className="panel-footer">
          <span className="dim as-search">As a search</span>
          <code className={`mono ellipsis${footer.words ? "" : " dim"}`}>{footer.text}</code>
          <span className="titlebar-gap" />
          {total !== null && <span className="dim">{total === 1 ? "1 match" : `${grouped(total)} matches`}</span>}
          {footer.words && (
            <button
              type="button"
              className="button"
              onClick={() => void copyText(footer.text, "Search")}
            >
              Copy
            </button>
          )}
          <button type="button" className="button" onClick={clearFilters}>
            Clear filters
          </button>
          <button type="button" className="button primary" onClick={(e) => onClose(e.detail === 0)}>
            Done
          </button>
        </footer>
      </div>
    </>
  );
}
