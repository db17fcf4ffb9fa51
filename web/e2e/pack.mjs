// A producer's sample pack for the browser tests, made with sox: short one-shots (most
// under a second), a few loops of some seconds, three full tracks of 31 s and five
// grooves of 32 s whose names give their key and tempo. Noise is the same at every run
// (sox -R), so that what the analysis finds in it is too.

import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

const RATE = "22050";
const two = (i) => String(i + 1).padStart(2, "0");

function sox(path, args) {
  mkdirSync(dirname(path), { recursive: true });
  execFileSync("sox", ["-R", "-n", "-r", RATE, "-c", "1", "-b", "16", path, ...args]);
}

// Writes the pack under `root`. `hits` are the one-shots of at most 1 s; `blips` and
// `hushes` are uncategorised one-shots of two clearly different timbres.
export function makePack(root) {
  const shots = [];
  const hits = [];
  const add = (list, rel, args) => {
    const path = join(root, rel);
    sox(path, args);
    list.push(path);
    return path;
  };
  const blips = [];
  const hushes = [];
  for (let i = 0; i < 6; i++) {
    add(hits, `Drums/Kicks/Kick ${two(i)}.wav`, ["synth", "0.4", "sine", String(48 + i * 4), "fade", "0", "0.4", "0.35"]);
    add(hits, `Drums/Snares/Snare ${two(i)}.wav`, ["synth", "0.25", "pinknoise", "fade", "0", "0.25", "0.2", "gain", String(-2 - i)]);
    add(hits, `Drums/Hats/Hat ${two(i)}.wav`, ["synth", "0.12", "whitenoise", "highpass", String(5000 + i * 300), "fade", "0", "0.12", "0.1"]);
  }
  for (let i = 0; i < 4; i++) {
    blips.push(add(hits, `Sounds/Blip ${two(i)}.wav`, ["synth", "0.6", "sine", String(660 + i * 15), "fade", "0.005", "0.6", "0.2"]));
    hushes.push(add(hits, `Sounds/Hush ${two(i)}.wav`, ["synth", "0.6", "brownnoise", "fade", "0.005", "0.6", "0.2", "gain", String(-3 - i)]));
  }
  shots.push(...hits);
  for (let i = 0; i < 2; i++) add(shots, `Bass/Bass Hit ${two(i)}.wav`, ["synth", "1.8", "sine", String(41 + i * 5), "fade", "0", "1.8", "1.5"]);
  const loops = [];
  const loopLengths = [2, 4, 8, 4];
  loopLengths.forEach((seconds, i) =>
    add(loops, `Loops/Beat Loop ${two(i)}.wav`, ["synth", String(seconds), "pinknoise", "tremolo", "4", "100", "gain", "-6"]),
  );
  add(loops, "Loops/Pad Loop 01.wav", ["synth", "8", "triangle", "220", "tremolo", "0.5", "40"]);
  const tracks = [];
  for (let i = 0; i < 3; i++) add(tracks, `Songs/Song ${two(i)}.wav`, ["synth", "31", "sawtooth", String(110 + i * 30), "tremolo", "2", "60", "gain", "-6"]);
  // Noise pulsing twice a beat: the analysis finds the beat and its two halves.
  const grooves = [];
  for (const [name, bpm] of [["Groove 01 120bpm Am", 120], ["Groove 02 124bpm C", 124], ["Groove 03 116bpm Am", 116], ["Groove 04 120bpm Em", 120], ["Groove 05 128bpm Am", 128]]) {
    grooves.push(add(tracks, `Grooves/${name}.wav`, ["synth", "32", "pinknoise", "tremolo", String(bpm / 30), "100", "gain", "-6"]));
  }
  return { root, shots, hits, loops, tracks, grooves, blips, hushes, total: shots.length + loops.length + tracks.length };
}

// A Standard MIDI File of one track: `notes` as [key, start beat, beats], 96 ticks a beat,
// on MIDI channel `channel` (0-based: 9 is the drums' channel).
function midiFile(notes, channel = 0) {
  const events = [];
  for (const [key, start, beats] of notes) {
    events.push([start * 96, [0x90 | channel, key, 100]], [(start + beats) * 96, [0x80 | channel, key, 0]]);
  }
  events.sort((a, b) => a[0] - b[0] || a[1][0] - b[1][0]);
  const body = [0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20]; // 120 BPM
  let now = 0;
  for (const [at, bytes] of events) {
    let delta = at - now;
    now = at;
    const vlq = [delta & 0x7f];
    while ((delta >>= 7) > 0) vlq.unshift((delta & 0x7f) | 0x80);
    body.push(...vlq, ...bytes);
  }
  body.push(0x00, 0xff, 0x2f, 0x00);
  const u32 = (n) => [(n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff];
  return Buffer.from([...Buffer.from("MThd"), ...u32(6), 0, 0, 0, 1, 0, 96, ...Buffer.from("MTrk"), ...u32(body.length), ...body]);
}

// Three MIDI files under `dir`; their names, without the extension.
export function writeMidiFiles(dir) {
  mkdirSync(dir, { recursive: true });
  const files = {
    "Bass Line 01": [[36, 0, 1], [36, 1, 1], [43, 2, 1], [41, 3, 1]],
    "Chords 01": [[60, 0, 4], [64, 0, 4], [67, 0, 4], [65, 4, 4], [69, 4, 4], [72, 4, 4]],
    "Lead 01": [[72, 0, 0.5], [74, 0.5, 0.5], [76, 1, 1], [79, 2, 2]],
  };
  for (const [name, notes] of Object.entries(files)) writeFileSync(join(dir, `${name}.mid`), midiFile(notes));
  return Object.keys(files);
}

// A bar of drums on the drums' channel under `dir`: kicks, snares and hats from the first
// beat on (36, 38 and 42 of the General MIDI drum map). Its name, without the extension.
export function writeDrumMidi(dir, name = "Drum Groove 01") {
  mkdirSync(dir, { recursive: true });
  const notes = [];
  for (let beat = 0; beat < 4; beat++) {
    notes.push([beat % 2 === 0 ? 36 : 38, beat, 0.25]);
    notes.push([42, beat, 0.25], [42, beat + 0.5, 0.25]);
  }
  writeFileSync(join(dir, `${name}.mid`), midiFile(notes, 9));
  return name;
}
