import { Check, ChevronLeft, ChevronRight, Eye, EyeOff, Mic } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { isEntry, placeMenu, useMenu, type MenuEntry, type MenuItem } from "../stores/menu";

const MARGIN = 8;
const GAP = 4;

interface Level {
  items: MenuItem[];
  parentLabel: string | null; // set when the level replaced its parent in place
  anchor: DOMRect | null; // the row it opened from (null for the top menu)
  side: "right" | "left";
}

function enabledRows(el: HTMLElement | null): HTMLButtonElement[] {
  return el ? Array.from(el.querySelectorAll<HTMLButtonElement>("button.menu-row:not(:disabled)")) : [];
}

export function MenuOverlay() {
  const menu = useMenu((s) => s.menu);
  const close = useMenu((s) => s.close);
  const [levels, setLevels] = useState<Level[]>([]);
  const [inPlace, setInPlace] = useState<{ items: MenuItem[]; label: string }[]>([]);

  useEffect(() => {
    setLevels([]);
    setInPlace([]);
  }, [menu?.id]);

  useEffect(() => {
    if (!menu) return;
    const shut = () => close();
    // From outside the menu: Escape closes it, Up and Down move into it.
    const onKey = (e: globalThis.KeyboardEvent) => {
      const menus = document.querySelectorAll<HTMLElement>(".menu-layer ~ .menu");
      const last = menus[menus.length - 1] ?? null;
      if (!last || last.contains(document.activeElement)) return;
      if (e.key === "Escape") close();
      else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        const rows = enabledRows(last);
        rows[e.key === "ArrowDown" ? 0 : rows.length - 1]?.focus();
      } else return;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("blur", shut);
    window.addEventListener("resize", shut);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("blur", shut);
      window.removeEventListener("resize", shut);
      window.removeEventListener("keydown", onKey, true);
      const restore = menu.restore;
      if (restore && (document.activeElement === document.body || document.activeElement === null)) restore.focus();
    };
  }, [menu, close]);

  if (!menu) return null;
  const rightAligned = menu.minWidth === -1;
  const top = inPlace.length ? inPlace[inPlace.length - 1] : null;
  const topItems: MenuItem[] = top
    ? [{ label: top.label, icon: "back", onSelect: () => setInPlace(inPlace.slice(0, -1)) } as MenuEntry, "separator", ...top.items]
    : menu.items;

  const run = (entry: MenuEntry) => {
    entry.onSelect?.();
    if (entry.keepOpen) useMenu.getState().refresh();
    else close();
  };

  const openSub = (depth: number, entry: MenuEntry, row: HTMLElement, clicked: boolean) => {
    const rect = row.getBoundingClientRect();
    const parentMenu = row.closest(".menu") as HTMLElement | null;
    const pr = parentMenu?.getBoundingClientRect();
    const subWidth = 200;
    const parentSide = depth === 0 ? (rightAligned ? "left" : "right") : levels[depth - 1].side;
    const fits = (side: "right" | "left") =>
      pr ? (side === "right" ? pr.right + GAP + subWidth <= window.innerWidth - MARGIN : pr.left - GAP - subWidth >= MARGIN) : true;
    const other = parentSide === "right" ? "left" : "right";
    const side = fits(parentSide) ? parentSide : fits(other) ? other : null;
    if (!side) {
      if (clicked) {
        setLevels([]);
        setInPlace([...inPlace, { items: entry.submenu!, label: entry.label }]);
      }
      return;
    }
    setLevels([...levels.slice(0, depth), { items: entry.submenu!, parentLabel: null, anchor: rect, side }]);
  };

  return (
    <>
      <div
        className="menu-layer"
        onMouseDown={close}
        onContextMenu={(e) => {
          e.preventDefault();
          close();
        }}
      />
      <MenuPanel
        key={`top-${menu.id}-${inPlace.length}`}
        items={topItems}
        position={{ kind: "root", x: menu.x, y: menu.y, rightAligned, minWidth: Math.max(180, menu.minWidth) }}
        autoFocus={menu.restore !== null}
        onRun={run}
        onOpenSub={(entry, row, clicked) => openSub(0, entry, row, clicked)}
        onHoverPlain={() => setLevels([])}
        onBack={inPlace.length ? () => setInPlace(inPlace.slice(0, -1)) : undefined}
      />
      {levels.map((level, i) => (
        <MenuPanel
          key={`sub-${i}-${level.anchor?.top}`}
          items={level.items}
          position={{ kind: "sub", anchor: level.anchor!, side: level.side }}
          autoFocus={false}
          onRun={run}
          onOpenSub={(entry, row, clicked) => openSub(i + 1, entry, row, clicked)}
          onHoverPlain={() => setLevels(levels.slice(0, i + 1))}
          onBack={() => setLevels(levels.slice(0, i))}
        />
      ))}
    </>
  );
}

type Position =
  | { kind: "root"; x: number; y: number; rightAligned: boolean; minWidth: number }
  | { kind: "sub"; anchor: DOMRect; side: "right" | "left" };

function MenuPanel(props: {
  items: MenuItem[];
  position: Position;
  autoFocus: boolean;
  onRun: (e: MenuEntry) => void;
  onOpenSub: (e: MenuEntry, row: HTMLElement, clicked: boolean) => void;
  onHoverPlain: () => void;
  onBack?: () => void;
}) {
  const ref = useRef<HTMLDivElement | null>(null);
  const focused = useRef(false);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const { position } = props;

  // Placed when it opens and again when a rebuild changes its length (it stays inside
  // the window); the first row takes the focus only once.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    const win = { width: window.innerWidth, height: window.innerHeight };
    if (position.kind === "root") {
      setPlace(placeMenu(position.x, position.y, w, h, position.rightAligned, win));
    } else {
      const parent = el.previousElementSibling?.getBoundingClientRect();
      const x = position.side === "right" ? (parent?.right ?? position.anchor.right) + GAP : (parent?.left ?? position.anchor.left) - GAP - w;
      setPlace(placeMenu(x, position.anchor.top - 4, w, h, false, win));
    }
    if (props.autoFocus && !focused.current) enabledRows(el)[0]?.focus();
    focused.current = true;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.items.length]);

  // Rows are known by their labels, so that a rebuilt menu keeps the focus on the same
  // item when others come or go above it.
  const seen = new Map<string, number>();
  const keyOf = (label: string) => {
    const n = seen.get(label) ?? 0;
    seen.set(label, n + 1);
    return `${label}\u0000${n}`;
  };

  const onKey = (e: KeyboardEvent) => {
    const rows = enabledRows(ref.current);
    const i = rows.indexOf(document.activeElement as HTMLButtonElement);
    const focus = (n: number) => rows[(n + rows.length) % rows.length]?.focus();
    switch (e.key) {
      case "ArrowDown":
        focus(i + 1);
        break;
      case "ArrowUp":
        focus(i < 0 ? rows.length - 1 : i - 1);
        break;
      case "Home":
        focus(0);
        break;
      case "End":
        focus(rows.length - 1);
        break;
      case "ArrowRight":
        (document.activeElement as HTMLElement | null)?.dispatchEvent(new MouseEvent("click", { bubbles: true }));
        break;
      case "ArrowLeft":
        props.onBack?.();
        break;
      case "Escape":
      case "Tab":
        useMenu.getState().close();
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  return (
    <div
      ref={ref}
      className="menu"
      role="menu"
      onKeyDown={onKey}
      style={{
        left: place?.left ?? -9999,
        top: place?.top ?? -9999,
        minWidth: position.kind === "root" ? position.minWidth : 180,
        maxHeight: window.innerHeight - 16,
      }}
    >
      {props.items.map((item, i) => {
        if (item === "separator") return <div key={`separator ${i}`} className="menu-separator" role="separator" />;
        if (!isEntry(item)) return <div key={`heading ${item.label}`} className="menu-heading">{item.label}</div>;
        const entry = item;
        const key = keyOf(entry.label);
        const row = (
          <button
            key={key}
            type="button"
            role={entry.checked !== undefined ? (entry.radio ? "menuitemradio" : "menuitemcheckbox") : "menuitem"}
            aria-checked={entry.checked}
            className={`menu-row${entry.danger ? " danger" : ""}${entry.muted ? " muted" : ""}`}
            disabled={entry.disabled}
            onMouseEnter={(e) => {
              if (ref.current?.contains(document.activeElement)) e.currentTarget.focus();
              if (entry.submenu) props.onOpenSub(entry, e.currentTarget, false);
              else props.onHoverPlain();
            }}
            onClick={(e) => (entry.submenu ? props.onOpenSub(entry, e.currentTarget, true) : props.onRun(entry))}
          >
            <span className="menu-icon">
              {entry.icon === "back" ? (
                <ChevronLeft size={14} />
              ) : entry.checked ? (
                <Check size={14} />
              ) : entry.color ? (
                <span className="dot" style={{ background: entry.color }} />
              ) : entry.icon === "mic" ? (
                <Mic size={14} />
              ) : entry.icon?.startsWith("data:image/") ? (
                <img src={entry.icon} alt="" width={14} height={14} />
              ) : null}
            </span>
            <span className="menu-label">{entry.label}</span>
            {entry.hint && <span className="menu-hint">{entry.hint}</span>}
            {entry.submenu && <ChevronRight size={14} />}
          </button>
        );
        if (!entry.aside) return row;
        const aside = entry.aside;
        return (
          <div key={key} className="menu-row-with-aside">
            {row}
            <button
              type="button"
              className="icon-button small menu-aside"
              aria-label={aside.label}
              title={aside.label}
              onClick={() => {
                aside.onSelect();
                useMenu.getState().refresh();
              }}
            >
              {aside.icon === "eye" ? <Eye size={13} /> : <EyeOff size={13} />}
            </button>
          </div>
        );
      })}
    </div>
  );
}
