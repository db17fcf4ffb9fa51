// A small panel anchored to its trigger: opens below (or above) it, stays 8 px inside the
// window, closes on a press outside and on Escape, and can be opened by a window event.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";

export type PopoverAlign = "left" | "right" | "centre";

interface Props {
  trigger: (state: { open: boolean; toggle: () => void }) => ReactNode;
  children: (close: () => void) => ReactNode;
  align?: PopoverAlign;
  side?: "below" | "above";
  openEvent?: string;
  className?: string;
  label?: string;
}

const GAP = 6;
const MARGIN = 8;

// How far a panel must move sideways to keep its margin from both window edges.
export function keepInside(left: number, width: number, windowWidth: number): number {
  if (left < MARGIN) return MARGIN - left;
  const right = left + width;
  if (right > windowWidth - MARGIN) return Math.max(MARGIN - left, windowWidth - MARGIN - right);
  return 0;
}

export function Popover({ trigger, children, align = "left", side = "below", openEvent, className, label }: Props) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);
  const close = useCallback(() => setOpen(false), []);
  const toggle = useCallback(() => setOpen((o) => !o), []);

  useEffect(() => {
    if (!openEvent) return;
    const onOpen = () => setOpen(true);
    window.addEventListener(openEvent, onOpen);
    return () => window.removeEventListener(openEvent, onOpen);
  }, [openEvent]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setOpen(false);
      }
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);

  useLayoutEffect(() => {
    if (!open) return;
    // The shift is set on the element itself: it is measured without the previous one.
    const place = () => {
      const el = panel.current;
      if (!el) return;
      el.style.translate = "";
      const r = el.getBoundingClientRect();
      const dx = keepInside(r.left, r.width, window.innerWidth);
      if (dx) el.style.translate = `${dx}px 0`;
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [open]);

  const position: CSSProperties = side === "below" ? { top: `calc(100% + ${GAP}px)` } : { bottom: `calc(100% + ${GAP}px)` };
  if (align === "left") position.left = 0;
  else if (align === "right") position.right = 0;
  else {
    position.left = "50%";
    position.transform = "translateX(-50%)";
  }

  return (
    <div className={`popover-anchor${className ? ` ${className}` : ""}`} ref={root} data-no-drag>
      {trigger({ open, toggle })}
      {open && (
        <div className="popover" role="dialog" aria-label={label} ref={panel} style={position}>
          {children(close)}
        </div>
      )}
    </div>
  );
}
