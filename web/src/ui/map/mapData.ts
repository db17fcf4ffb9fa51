// The sound map as the page holds it: points decoded from the backend's packed reply,
// a coarse grid for hit testing, and the match bits of the current search.

export const GRID = 96;

export interface SoundMap {
  key: string;
  count: number;
  ids: Int32Array;
  x: Float32Array;
  y: Float32Array;
  index: Map<number, number>;
  pending: number;
  leftOut: LeftOut;
  grid: number[][];
}

// The library's samples of the map's kind that the map leaves out, by why.
export interface LeftOut {
  offline: number;
  failed: number;
  noFeatures: number;
}

export interface SoundMapReply {
  key: string;
  points: string;
  pending?: number;
  leftOut?: Partial<LeftOut>;
}

function base64Bytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export const gridCell = (v: number) => Math.max(0, Math.min(GRID - 1, Math.floor(v * GRID)));

// Each point is 12 bytes: id (i32), x and y (u16 over 65535), then four bytes the page skips.
export function decodeSoundMap(reply: SoundMapReply): SoundMap {
  const bytes = base64Bytes(reply.points ?? "");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const count = Math.floor(bytes.byteLength / 12);
  const ids = new Int32Array(count);
  const x = new Float32Array(count);
  const y = new Float32Array(count);
  const index = new Map<number, number>();
  const grid: number[][] = Array.from({ length: GRID * GRID }, () => []);
  for (let i = 0; i < count; i++) {
    const o = i * 12;
    ids[i] = view.getInt32(o, true);
    x[i] = view.getUint16(o + 4, true) / 65535;
    y[i] = view.getUint16(o + 6, true) / 65535;
    index.set(ids[i], i);
    grid[gridCell(y[i]) * GRID + gridCell(x[i])].push(i);
  }
  const left = reply.leftOut ?? {};
  const leftOut = { offline: left.offline ?? 0, failed: left.failed ?? 0, noFeatures: left.noFeatures ?? 0 };
  return { key: reply.key, count, ids, x, y, index, pending: reply.pending ?? 0, leftOut, grid };
}

// Entry i is bit (i & 7) of byte (i >> 3); null bits: every point matches.
export function decodeMatches(bits: string | null, count: number): Uint8Array | null {
  if (bits === null) return null;
  const bytes = base64Bytes(bits);
  const out = new Uint8Array(count);
  for (let i = 0; i < count; i++) out[i] = ((bytes[i >> 3] ?? 0) >> (i & 7)) & 1;
  return out;
}

// The map's layout without its library generation: a change of it resets the view.
export const layoutOf = (key: string) => key.replace(/-\d+$/, "");

export interface Transform {
  zoom: number;
  cx: number;
  cy: number;
}
export const DEFAULT_VIEW: Transform = { zoom: 1, cx: 0.5, cy: 0.5 };

export interface Geometry {
  scaleX: number;
  scaleY: number;
  r: number;
}

export function geometry(w: number, h: number, count: number, t: Transform): Geometry {
  const base = Math.max(50, Math.min(w, h) * 0.9) * t.zoom;
  const stretch = Math.min(1.6, Math.max(w, h) / Math.max(1, Math.min(w, h)));
  const [scaleX, scaleY] = w >= h ? [base * stretch, base] : [base, base * stretch];
  const r0 = Math.min(4, Math.max(2.2, 0.085 * Math.sqrt((w * h) / Math.max(1, count))));
  return { scaleX, scaleY, r: Math.min(7, r0 * Math.pow(t.zoom, 0.3)) };
}

export const toScreen = (w: number, h: number, t: Transform, g: Geometry, x: number, y: number): [number, number] => [
  w / 2 + (x - t.cx) * g.scaleX,
  h / 2 + (y - t.cy) * g.scaleY,
];

// The matching point nearest to the screen position within reach, visiting only the
// grid cells in reach; -1 for none.
export function hitTest(map: SoundMap | null, matches: Uint8Array | null, w: number, h: number, t: Transform, p: number, q: number): number {
  if (!map) return -1;
  const g = geometry(w, h, map.count, t);
  const mx = t.cx + (p - w / 2) / g.scaleX;
  const my = t.cy + (q - h / 2) / g.scaleY;
  const a = Math.max(10, g.r + 5);
  const c0 = gridCell(mx - a / g.scaleX);
  const c1 = gridCell(mx + a / g.scaleX);
  const r0 = gridCell(my - a / g.scaleY);
  const r1 = gridCell(my + a / g.scaleY);
  let best = -1;
  let bestD = a * a;
  for (let row = r0; row <= r1; row++) {
    for (let col = c0; col <= c1; col++) {
      for (const i of map.grid[row * GRID + col]) {
        if (matches && !matches[i]) continue;
        const dx = (map.x[i] - mx) * g.scaleX;
        const dy = (map.y[i] - my) * g.scaleY;
        const d = dx * dx + dy * dy;
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      }
    }
  }
  return best;
}

// Zoom about a screen point: the map position under it stays; zoom 1 is the default view.
export function zoomAbout(w: number, h: number, count: number, t: Transform, factor: number, p: number, q: number): Transform {
  const zoom = Math.max(1, Math.min(40, t.zoom * factor));
  if (zoom === 1) return DEFAULT_VIEW;
  const g0 = geometry(w, h, count, t);
  const mx = t.cx + (p - w / 2) / g0.scaleX;
  const my = t.cy + (q - h / 2) / g0.scaleY;
  const g1 = geometry(w, h, count, { ...t, zoom });
  return { zoom, cx: mx - (p - w / 2) / g1.scaleX, cy: my - (q - h / 2) / g1.scaleY };
}
