// A font installed on this computer for one font slot: a button that names the chosen
// family, and a drop-down with a search field over a virtual list of the families.

import { useVirtualizer } from "@tanstack/react-virtual";
import { Check, ChevronDown } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { FONT_LIST_HEIGHT, FONT_OVERSCAN, FONT_ROW, listMessage, matchingFonts, openingHighlight, pickerFace, pickerKey, searchPlaceholder, type FontList } from "./fontPicker";

interface Props {
  slot: string; // the font row's label, "Interface font"
  fonts: FontList;
  mono: boolean; // the numbers font: a "Monospaced only" switch, on at first
  fallback: string;
  chosen: string | null;
  inUse: boolean;
  onPick: (family: string) => void;
}

const quoted = (family: string) => `"${family.replace(/["\\]/g, (c) => "\\" + c)}"`;

function DropDown({ slot, fonts, mono, chosen, onPick, onClose }: Omit<Props, "fallback" | "inUse"> & { onClose: () => void }) {
  const [search, setSearch] = useState("");
  const [monoOnly, setMonoOnly] = useState(mono);
  const rows = matchingFonts(fonts, search, monoOnly);
  const [highlight, setHighlight] = useState(() => openingHighlight(rows, chosen));
  const field = useRef<HTMLInputElement | null>(null);
  const scroller = useRef<HTMLDivElement | null>(null);
  const virtualizer = useVirtualizer({ count: rows.length, getScrollElement: () => scroller.current, estimateSize: () => FONT_ROW, overscan: FONT_OVERSCAN });

  useLayoutEffect(() => {
    field.current?.focus();
    if (rows.length) virtualizer.scrollToIndex(openingHighlight(rows, chosen), { align: "center" });
    // Only on opening: later the highlight moves with the keys.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A list that arrives while the drop-down is open opens on the chosen family too.
  const loaded = Array.isArray(fonts);
  const wasLoaded = useRef(loaded);
  useEffect(() => {
    if (wasLoaded.current || !loaded) return;
    wasLoaded.current = true;
    const at = openingHighlight(rows, chosen);
    setHighlight(at);
    if (rows.length) virtualizer.scrollToIndex(at, { align: "center" });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded]);

  // The dialog closes on Escape from its own listener, below this field: the field
  // handles its keys before the event gets there.
  const current = useRef({ rows, highlight, search });
  current.current = { rows, highlight, search };
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    const onKey = (e: KeyboardEvent) => {
      const now = current.current;
      const move = pickerKey(e.key, now.rows, now.highlight, now.search);
      if (!move) return;
      e.preventDefault();
      e.stopPropagation();
      if ("highlight" in move) {
        setHighlight(move.highlight);
        if (now.rows.length) virtualizer.scrollToIndex(move.highlight, { align: "auto" });
      } else if ("pick" in move) onPick(move.pick);
      else if ("clear" in move) {
        setSearch("");
        setHighlight(0);
      } else onClose();
    };
    el.addEventListener("keydown", onKey);
    return () => el.removeEventListener("keydown", onKey);
  }, [virtualizer, onPick, onClose]);

  const message = listMessage(fonts, search, monoOnly, rows.length);
  return (
    <div className="font-picker-drop">
      <div className="font-picker-search">
        <input
          ref={field}
          type="search"
          aria-label={`Search installed fonts for the ${slot.toLowerCase()}`}
          placeholder={searchPlaceholder(fonts)}
          spellCheck={false}
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            setHighlight(0);
            virtualizer.scrollToOffset(0);
          }}
        />
        {mono && (
          <label className="switch-row">
            <input
              type="checkbox"
              role="switch"
              checked={monoOnly}
              onChange={(e) => {
                setMonoOnly(e.target.checked);
                setHighlight(0);
              }}
            />
            <span>Monospaced only</span>
          </label>
        )}
      </div>
      <div ref={scroller} className="font-picker-list" role="listbox" aria-label={`Installed fonts for the ${slot.toLowerCase()}`} style={{ height: FONT_LIST_HEIGHT }}>
        {message ? (
          <div className="font-picker-message">{message}</div>
        ) : (
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((item) => {
              const f = rows[item.index];
              return (
                <div
                  key={f.family}
                  role="option"
                  aria-selected={f.family === chosen}
                  className={`font-picker-row${item.index === highlight ? " hot" : ""}`}
                  style={{ top: item.start, height: FONT_ROW, fontFamily: quoted(f.family) }}
                  onMouseEnter={() => setHighlight(item.index)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => onPick(f.family)}
                >
                  <span className="ellipsis">{f.family}</span>
                  {f.family === chosen && <Check size={14} aria-hidden />}
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}

export function InstalledFontPicker(props: Props) {
  const { fonts, chosen, inUse, fallback, onPick } = props;
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement | null>(null);
  const face = pickerFace(fonts, chosen, inUse, fallback);
  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);
  return (
    <div ref={box} className="font-picker">
      <button type="button" className={`font-picker-button${inUse ? " on" : ""}`} aria-expanded={open} onClick={() => setOpen(!open)}>
        <span className={`font-picker-tag${inUse ? " accent-text" : ""}`}>Installed</span>
        <span className="font-picker-name ellipsis" style={chosen ? { fontFamily: quoted(chosen) } : undefined}>
          {face.name}
        </span>
        {face.notInstalled && <span className="font-picker-missing">Not installed</span>}
        <ChevronDown size={14} aria-hidden />
      </button>
      {face.missing && <div className="settings-hint">{face.missing}</div>}
      {open && (
        <DropDown
          {...props}
          onClose={() => setOpen(false)}
          onPick={(family) => {
            setOpen(false);
            onPick(family);
          }}
        />
      )}
    </div>
  );
}
