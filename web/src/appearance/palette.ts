// Colour palettes computed from a hue and a chroma in OKLCH, and the page's colour
// variables for a theme and an accent.

export const STEPS = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950] as const;
export type Step = (typeof STEPS)[number];
export type Palette = Record<Step, string>;

const ACCENT_L = [0.97, 0.932, 0.882, 0.809, 0.707, 0.623, 0.546, 0.488, 0.424, 0.379, 0.282];
const ACCENT_F = [0.1, 0.19, 0.36, 0.58, 0.84, 1, 0.98, 0.88, 0.76, 0.66, 0.46];
const NEUTRAL_L = [0.985, 0.958, 0.92, 0.865, 0.745, 0.665, 0.495, 0.43, 0.355, 0.215, 0.17];
const NEUTRAL_F = [0.75, 0.85, 0.55, 0.2, 0.05, 0.05, 0.2, 0.5, 0.75, 0.9, 0.85];
const NEUTRAL_C = 0.009;

function oklabToLinear(L: number, a: number, b: number): [number, number, number] {
  const l_ = L + 0.3963377774 * a + 0.2158037573 * b;
  const m_ = L - 0.1055613458 * a - 0.0638541728 * b;
  const s_ = L - 0.0894841775 * a - 1.291485548 * b;
  const l = l_ * l_ * l_;
  const m = m_ * m_ * m_;
  const s = s_ * s_ * s_;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
}

function linearOf(L: number, C: number, h: number): [number, number, number] {
  const rad = (h * Math.PI) / 180;
  return oklabToLinear(L, C * Math.cos(rad), C * Math.sin(rad));
}

const inGamut = (rgb: number[]) => rgb.every((v) => v >= -0.0002 && v <= 1.0002);

function encode(v: number): number {
  const c = Math.min(1, Math.max(0, v));
  const e = c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
  return Math.round(e * 255);
}

export function oklchToRgb(L: number, C: number, h: number): [number, number, number] {
  let rgb = linearOf(L, C, h);
  if (!inGamut(rgb)) {
    // Bisect the chroma, keeping the last colour inside the gamut.
    let lo = 0;
    let hi = C;
    let best = linearOf(L, 0, h);
    for (let i = 0; i < 18; i++) {
      const mid = (lo + hi) / 2;
      const t = linearOf(L, mid, h);
      if (inGamut(t)) {
        best = t;
        lo = mid;
      } else hi = mid;
    }
    rgb = best;
  }
  return [encode(rgb[0]), encode(rgb[1]), encode(rgb[2])];
}

export function hex(rgb: [number, number, number]): string {
  return "#" + rgb.map((v) => v.toString(16).padStart(2, "0")).join("");
}

export function accentPalette(h: number, c: number): Palette {
  const p = {} as Palette;
  STEPS.forEach((step, i) => (p[step] = hex(oklchToRgb(ACCENT_L[i], c * ACCENT_F[i], h))));
  return p;
}

export function neutralPalette(): Palette {
  const p = {} as Palette;
  STEPS.forEach((step, i) => (p[step] = hex(oklchToRgb(NEUTRAL_L[i], NEUTRAL_C * NEUTRAL_F[i], i < 5 ? 92 : 262))));
  return p;
}

export type AccentKey = "neon" | "violet" | "blue" | "mint" | "lime" | "amber" | "coral";
type Status = "success" | "danger" | "warning" | "info";
interface AccentSpec {
  key: AccentKey;
  label: string;
  brand: [number, number];
  overrides: Partial<Record<Status, [number, number]>>;
}

export const ACCENTS: AccentSpec[] = [
  { key: "neon", label: "Neon Lime & Turquoise", brand: [125, 0.23], overrides: {} },
  { key: "violet", label: "Violet", brand: [288, 0.165], overrides: {} },
  { key: "blue", label: "Blue", brand: [260, 0.145], overrides: { info: [205, 0.13] } },
  { key: "mint", label: "Mint", brand: [167, 0.13], overrides: { success: [136, 0.14] } },
  { key: "lime", label: "Lime", brand: [125, 0.165], overrides: { success: [158, 0.13] } },
  { key: "amber", label: "Amber", brand: [79, 0.145], overrides: { warning: [106, 0.14] } },
  { key: "coral", label: "Coral", brand: [34, 0.17], overrides: { danger: [6, 0.18] } },
];

const STATUS: Record<Status, [number, number]> = {
  success: [152, 0.14],
  danger: [30, 0.185],
  warning: [78, 0.15],
  info: [232, 0.13],
};

function at(hexColour: string, alpha: number): string {
  const n = parseInt(hexColour.slice(1), 16);
  return `rgb(${(n >> 16) & 255} ${(n >> 8) & 255} ${n & 255} / ${alpha})`;
}
const rgbAt = (r: number, g: number, b: number, alpha: number) => `rgb(${r} ${g} ${b} / ${alpha})`;

export type ColourVars = Record<string, string>;

export function colourVars(theme: "dark" | "light", accentKey: string): ColourVars {
  const accent = ACCENTS.find((a) => a.key === accentKey) ?? ACCENTS[0];
  const brand = accentPalette(...accent.brand);
  const wave = accent.key === "neon" ? accentPalette(181, 0.13) : brand;
  const n = neutralPalette();
  const status = (s: Status) => accentPalette(...(accent.overrides[s] ?? STATUS[s]));
  const st = { success: status("success"), danger: status("danger"), warning: status("warning"), info: status("info") };
  const dark = theme === "dark";
  const v: ColourVars = {
    bg: dark ? "#000000" : n[100],
    chrome: dark ? "#000000" : n[50],
    panel: dark ? "#0e0e10" : n[50],
    raised: dark ? rgbAt(255, 255, 255, 0.04) : rgbAt(40, 32, 16, 0.05),
    raised2: dark ? rgbAt(255, 255, 255, 0.08) : rgbAt(40, 32, 16, 0.08),
    seg: dark ? rgbAt(255, 255, 255, 0.12) : n[50],
    line: dark ? rgbAt(255, 255, 255, 0.06) : n[200],
    line2: dark ? rgbAt(255, 255, 255, 0.1) : n[300],
    line3: dark ? rgbAt(255, 255, 255, 0.16) : n[400],
    text: dark ? n[100] : n[900],
    text2: dark ? n[300] : n[800],
    text3: dark ? n[400] : n[700],
    text4: dark ? n[500] : n[600],
    accent: dark ? brand[400] : brand[600],
    accentHover: dark ? brand[300] : brand[700],
    accentInk: dark ? brand[300] : brand[700],
    accentSoft: dark ? at(wave[400], 0.14) : at(wave[500], 0.12),
    accentWave: dark ? wave[400] : wave[600],
    onAccent: dark ? n[950] : "#ffffff",
  };
  for (const s of ["success", "danger", "warning", "info"] as Status[]) {
    v[s] = dark ? st[s][300] : st[s][700];
    v[`${s}Soft`] = at(st[s][500], 0.12);
  }
  Object.assign(v, {
    dangerFill: dark ? st.danger[400] : st.danger[600],
    wave: dark ? n[700] : n[300],
    wave2: n[500],
    rec: dark ? "#f0444f" : "#d42536",
    recSoft: dark ? rgbAt(240, 68, 79, 0.16) : rgbAt(212, 37, 54, 0.14),
    onRec: "#ffffff",
    keyBlack: dark ? "#0b0c0e" : "#2a2b2e",
    keyBlackText: dark ? "#868a91" : "#c9c7c1",
    overlay: dark ? rgbAt(0, 0, 0, 0.6) : rgbAt(28, 24, 16, 0.32),
    shadow: dark
      ? "0 18px 48px rgb(0 0 0 / 0.5), 0 0 0 1px rgb(255 255 255 / 0.04)"
      : "0 18px 48px rgb(40 30 10 / 0.16), 0 0 0 1px rgb(0 0 0 / 0.05)",
  });
  if (dark && accent.key === "neon") {
    Object.assign(v, { accent: "#b7fa46", accentHover: "#caff75", accentInk: "#b7fa46", accentWave: "#39e4d7" });
  }
  return v;
}

// accentHover -> --accent-hover
export function cssName(name: string): string {
  return "--" + name.replace(/[A-Z0-9]/g, (c) => (/[A-Z]/.test(c) ? "-" + c.toLowerCase() : c));
}

export const COLLECTION_COLORS = [
  { name: "Amber", color: "#D9A441" },
  { name: "Blue", color: "#6FA3D8" },
  { name: "Violet", color: "#B887D6" },
  { name: "Green", color: "#5DBB8A" },
  { name: "Coral", color: "#E07C6A" },
  { name: "Grey", color: "#9AA0A8" },
];

export function nextCollectionColor(count: number): string {
  return COLLECTION_COLORS[count % COLLECTION_COLORS.length].color;
}
