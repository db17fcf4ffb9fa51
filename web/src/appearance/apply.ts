// Writes the theme, the accent and the fonts onto the page's root element.

import { create } from "zustand";
import { colourVars, cssName, type ColourVars } from "./palette";
import { monoStack, sansStack } from "./fonts";

interface ThemeState {
  palette: ColourVars;
  theme: "dark" | "light";
}

export const useTheme = create<ThemeState>(() => ({ palette: colourVars("dark", "neon"), theme: "dark" }));

export interface Appearance {
  theme: "system" | "dark" | "light";
  accent: string;
  sansFont: string;
  sansInstalled: string | null;
  monoFont: string;
  monoInstalled: string | null;
}

export function resolveTheme(theme: Appearance["theme"], prefersLight: boolean): "dark" | "light" {
  if (theme === "system") return prefersLight ? "light" : "dark";
  return theme;
}

export function systemPrefersLight(): boolean {
  return typeof window !== "undefined" && !!window.matchMedia && window.matchMedia("(prefers-color-scheme: light)").matches;
}

export function applyAppearance(a: Appearance, root: HTMLElement = document.documentElement): void {
  const theme = resolveTheme(a.theme, systemPrefersLight());
  const palette = colourVars(theme, a.accent);
  for (const [name, value] of Object.entries(palette)) root.style.setProperty(cssName(name), value);
  root.dataset.theme = theme;
  root.style.colorScheme = theme;
  root.style.setProperty("--sans", sansStack(a.sansFont, a.sansInstalled));
  root.style.setProperty("--mono", monoStack(a.monoFont, a.monoInstalled));
  useTheme.setState({ palette, theme });
}
