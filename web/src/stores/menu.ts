// The one open menu tree, with the function that built it so that it can be rebuilt.

import { create } from "zustand";

export interface MenuEntry {
  label: string;
  icon?: string;
  hint?: string;
  checked?: boolean;
  radio?: boolean;
  danger?: boolean;
  muted?: boolean;
  disabled?: boolean;
  keepOpen?: boolean;
  expanded?: boolean;
  color?: string; // a dot of this colour in the icon column
  submenu?: MenuItem[];
  aside?: { label: string; icon?: string; onSelect: () => void };
  onSelect?: () => void;
}
export type MenuItem = "separator" | { heading: true; label: string } | MenuEntry;

export interface OpenMenu {
  id: number;
  x: number;
  y: number;
  items: MenuItem[];
  build: (() => MenuItem[]) | null;
  minWidth: number; // -1: aligned to the right edge of its anchor
  restore: HTMLElement | null;
}

interface MenuState {
  menu: OpenMenu | null;
  open: (m: Omit<OpenMenu, "id">) => void;
  refresh: () => void;
  close: () => void;
}

let nextId = 1;

export const useMenu = create<MenuState>((set, get) => ({
  menu: null,
  open: (m) => set({ menu: { ...m, id: nextId++ } }),
  refresh: () => {
    const m = get().menu;
    if (m?.build) set({ menu: { ...m, items: m.build() } });
  },
  close: () => set({ menu: null }),
}));

export function isEntry(item: MenuItem): item is MenuEntry {
  return typeof item === "object" && !("heading" in item);
}

// At the pointer, for a right click.
export function openMenuAt(x: number, y: number, build: () => MenuItem[]): void {
  useMenu.getState().open({ x, y, items: build(), build, minWidth: 0, restore: null });
}

// Under an element: left-aligned at its width, or right-aligned; 4 px below it.
export function openMenuUnder(el: HTMLElement, build: () => MenuItem[], align: "left" | "right" = "left", fromKeyboard = false): void {
  const r = el.getBoundingClientRect();
  useMenu.getState().open({
    x: align === "left" ? r.left : r.right,
    y: r.bottom + 4,
    items: build(),
    build,
    minWidth: align === "left" ? r.width : -1,
    restore: fromKeyboard ? (document.activeElement as HTMLElement | null) : null,
  });
}

export interface Placement {
  left: number;
  top: number;
}

// Kept 8 px inside the window.
export function placeMenu(x: number, y: number, width: number, height: number, rightAligned: boolean, win: { width: number; height: number }): Placement {
  const top = Math.max(8, Math.min(y, win.height - 8 - height));
  const left0 = rightAligned ? x - width : x;
  const left = Math.max(8, Math.min(left0, win.width - 8 - width));
  return { left, top };
}
