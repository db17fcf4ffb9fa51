// A generated sample library of real audio for the browser tests: a few dozen distinct
// recordings made with sox (low rate, mono, 30–40 s so the list shows them), hard-linked
// under pack folders whose names carry tempo, key and category words. A few short
// one-shots sit beside them; the list leaves those out.

import { execFileSync } from "node:child_process";
import { linkSync, mkdirSync } from "node:fs";
import { basename, dirname, join } from "node:path";

const RATE = "8000";

// Category folder, file stem, and a sox synth recipe for each kind of sound.
const KINDS = [
  { dir: "Drums/Kicks", stem: "kick", synth: ["sine", "55"], shape: ["tremolo", "2", "100"] },
  { dir: "Drums/Snares", stem: "snare", synth: ["pinknoise"], shape: ["tremolo", "1", "100"] },
  { dir: "Drums/Hats", stem: "hat", synth: ["whitenoise"], shape: ["tremolo", "4", "100"] },
  { dir: "Bass", stem: "bass", synth: ["square", "65"], shape: ["lowpass", "400"] },
  { dir: "Synth", stem: "synth_lead", synth: ["sawtooth", "440"], shape: ["tremolo", "3", "60"] },
  { dir: "Pads", stem: "pad", synth: ["triangle", "220"], shape: ["tremolo", "0.2", "40"] },
  { dir: "Melody", stem: "melody_keys", synth: ["sine", "330"], shape: ["tremolo", "1.5", "80"] },
  { dir: "FX", stem: "fx_riser", synth: ["sine", "200-2000"], shape: ["gain", "-3"] },
];
const PACKS = ["Night Pack", "Sun Pack", "Deep Pack"];
const TEMPOS = [90, 100, 120, 124, 128, 140, 170];
const KEYS = ["Am", "C", "Fm", "G", "Dm", "E"];

function sox(out, seconds, kind, variant) {
  const synth = kind.synth.map((s, i) => (i === 1 && /^\d+$/.test(s) ? String(Number(s) * (1 + variant * 0.12)) : s));
  execFileSync("sox", ["-n", "-r", RATE, "-c", "1", "-b", "16", out, "synth", String(seconds), ...synth, ...kind.shape, "fade", "0.01", String(seconds), "0.05"]);
}

// Writes the library under `root` and returns what it holds: the listed files (≥ 30 s)
// by kind stem, the total, and the short one-shots.
export function makeLibrary(root, { perKind = 36, variants = 4 } = {}) {
  // The distinct recordings live beside the library, not in it.
  const masters = join(dirname(root), `${basename(root)}-recordings`);
  mkdirSync(masters, { recursive: true });
  const files = [];
  const byStem = {};
  for (const kind of KINDS) {
    const recordings = [];
    for (let v = 0; v < variants; v++) {
      const path = join(masters, `${kind.stem}_${v}.wav`);
      sox(path, 30 + v * 3, kind, v);
      recordings.push(path);
    }
    byStem[kind.stem] = 0;
    for (let i = 0; i < perKind; i++) {
      const pack = PACKS[i % PACKS.length];
      const bpm = TEMPOS[i % TEMPOS.length];
      const key = KEYS[(i + kind.stem.length) % KEYS.length];
      const path = join(root, pack, kind.dir, `${kind.stem} ${String(i + 1).padStart(2, "0")} ${bpm}bpm ${key}.wav`);
      mkdirSync(dirname(path), { recursive: true });
      linkSync(recordings[i % variants], path);
      files.push({ path, stem: kind.stem, bpm, key, pack });
      byStem[kind.stem]++;
    }
  }
  const shots = [];
  for (let i = 0; i < 4; i++) {
    const path = join(root, PACKS[0], "Drums/Kicks", `kick_oneshot_${i + 1}.wav`);
    sox(path, 0.4, KINDS[0], i);
    shots.push(path);
  }
  return { root, files, byStem, total: files.length, shots };
}

// Adds `root` as a source and waits until the listed files are analysed: the count
// (of songs, or with `songsOnly` false of every sample) reaches `listed` and the indexer
// has nothing left (its counters clear once done). The wait lasts as long as the indexer
// moves on: it fails once `ms` pass with nothing new found, analysed or listed, so a
// slow machine only takes longer.
export async function indexLibrary(program, root, listed, ms = 240000, { songsOnly = true } = {}) {
  const added = await program.ipc("add_sources", { paths: [root], exclude: {} });
  if (!added.ok) throw new Error(`add_sources failed: ${added.error}`);
  let until = Date.now() + ms;
  let last;
  let seen = "";
  while (Date.now() < until) {
    const p = await program.ipc("index_progress");
    const stats = await program.ipc("library_stats", { songsOnly });
    last = { progress: p.value, stats: stats.value };
    if (p.ok && stats.ok && !p.value.scanning && p.value.done >= p.value.total && stats.value.total >= listed) return last;
    const now = JSON.stringify(last);
    if (now !== seen) {
      seen = now;
      until = Date.now() + ms;
    }
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`the indexer stopped before the library was analysed: ${JSON.stringify(last)}`);
}
