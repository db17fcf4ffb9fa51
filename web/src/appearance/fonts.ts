// The font choices and the stacks they become.

const SANS_FALLBACK = 'ui-sans-serif, system-ui, -apple-system, "Segoe UI", sans-serif';
const MONO_FALLBACK = 'ui-monospace, "SF Mono", Menlo, "Cascadia Mono", Consolas, monospace';
const SYSTEM_SANS = 'system-ui, -apple-system, "Segoe UI Variable Text", "Segoe UI", sans-serif';

export interface FontChoice {
  key: string;
  label: string;
  title?: string;
  stack: string;
}

const sans = (family: string) => `"${family}", ${SANS_FALLBACK}`;
const mono = (family: string) => `"${family}", ${MONO_FALLBACK}`;

export const SANS_FONTS: FontChoice[] = [
  { key: "instrument", label: "Instrument Sans", stack: sans("Instrument Sans Variable") },
  { key: "inter", label: "Inter", stack: sans("Inter Variable") },
  { key: "geist", label: "Geist", stack: sans("Geist Variable") },
  { key: "plex", label: "IBM Plex Sans", stack: sans("IBM Plex Sans Variable") },
  { key: "dm", label: "DM Sans", stack: sans("DM Sans Variable") },
  { key: "manrope", label: "Manrope", stack: sans("Manrope Variable") },
  { key: "atkinson", label: "Atkinson", title: "Atkinson Hyperlegible, designed for low vision", stack: sans("Atkinson Hyperlegible Next Variable") },
  { key: "system", label: "System", title: "Your system's font", stack: SYSTEM_SANS },
];

export const MONO_FONTS: FontChoice[] = [
  { key: "geist-mono", label: "Geist Mono", stack: mono("Geist Mono") },
  { key: "jetbrains", label: "JetBrains Mono", stack: mono("JetBrains Mono Variable") },
  { key: "plex-mono", label: "IBM Plex Mono", stack: mono("IBM Plex Mono") },
  { key: "system", label: "System", title: "Your system's monospaced font", stack: MONO_FALLBACK },
];

function quoted(family: string): string {
  return `"${family.replace(/["\\]/g, (c) => "\\" + c)}"`;
}

function stackOf(list: FontChoice[], key: string, installed: string | null): string {
  const base = list[0].stack;
  if (key === "installed") return installed ? `${quoted(installed)}, ${base}` : base;
  return (list.find((f) => f.key === key) ?? list[0]).stack;
}

export const sansStack = (key: string, installed: string | null) => stackOf(SANS_FONTS, key, installed);
export const monoStack = (key: string, installed: string | null) => stackOf(MONO_FONTS, key, installed);
