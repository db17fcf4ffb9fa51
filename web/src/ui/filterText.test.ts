import { describe, expect, it } from "vitest";
import { EMPTY_FILTERS, type FilterFields } from "../stores/browser";
import {
  addTag,
  dateLabel,
  datePresets,
  filterChips,
  dayEnd,
  dayStart,
  footerText,
  LENGTH_SCALE,
  lengthBucketIn,
  lengthLabel,
  parseTag,
  pickedKey,
  pickedSort,
  searchText,
  sliderPositions,
  sliderValues,
  stepThumb,
  trackPosition,
  nearerThumb,
  dragThumb,
  tempoBucketIn,
  tempoLabel,
  TEMPO_SCALE,
} from "./filterText";

const f = (fields: Partial<FilterFields>): FilterFields => ({ ...EMPTY_FILTERS, ...fields });

describe("range labels", () => {
  it.each([
    [120, 128, "120–128"],
    [120, 120, "120"],
    [null, 100, "≤ 100"],
    [120, null, "≥ 120"],
    [null, null, ""],
  ])("tempo %s..%s reads %s", (min, max, text) => expect(tempoLabel(min, max)).toBe(text));

  it.each([
    [0.5, 2, "500 ms–2 s"],
    [1, 4, "1–4 s"],
    [1.5, 4, "1.5–4 s"],
    [0.05, 0.25, "50–250 ms"],
    [12, 90, "12 s–2 min"],
    [null, 1, "≤ 1 s"],
    [16, null, "≥ 16 s"],
  ])("length %s..%s reads %s", (min, max, text) => expect(lengthLabel(min, max)).toBe(text));
});

describe("date filters", () => {
  const now = new Date(2026, 11, 15, 14, 30);
  const start = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime() / 1000;

  it("starts the presets at local midnights", () => {
    expect(datePresets(now).map((p) => [p.label, p.from])).toEqual([
      ["Today", start(2026, 12, 15)],
      ["Last 7 days", start(2026, 12, 9)],
      ["Last 30 days", start(2026, 11, 16)],
      ["This year", start(2026, 1, 1)],
    ]);
  });

  it.each([
    [start(2026, 12, 9), null, "Last 7 days"],
    [start(2026, 12, 8), null, "Since 2026-12-08"],
    [start(2026, 3, 1), start(2026, 3, 2), "2026-03-01"],
    [start(2026, 3, 1), start(2026, 4, 1), "2026-03-01 – 2026-03-31"],
    [null, start(2026, 4, 1), "Until 2026-03-31"],
    [start(2026, 12, 9), start(2026, 12, 16), "2026-12-09 – 2026-12-15"],
  ])("%s..%s reads %s", (from, to, text) => expect(dateLabel(from, to, now)).toBe(text));

  it("reads the date fields as whole local days", () => {
    expect(dayStart("2026-03-29")).toBe(start(2026, 3, 29));
    expect(dayEnd("2026-03-29")).toBe(start(2026, 3, 30));
    expect(dayStart("")).toBeNull();
  });
});

describe("searchText", () => {
  it.each<[string, string[], Partial<FilterFields>, string]>([
    ["nothing", [], {}, ""],
    ["categories", ["Kick", "FX"], {}, "cat:kick  cat:fx"],
    ["a tempo range", [], { bpmMin: 120, bpmMax: 128 }, "bpm:120-128"],
    ["an open maximum", [], { bpmMin: 120 }, "bpm:>120"],
    ["an open minimum", [], { bpmMax: 90 }, "bpm:<90"],
    ["a compatible key", [], { key: { pc: 9, mode: 1, compatible: true } }, "key:Am+"],
    ["a key alone", [], { key: { pc: 3, mode: 0, compatible: false } }, "key:Eb"],
    ["subdivisions", [], { subdivisions: [2, 3] }, "sub:2,3"],
    ["a length", [], { durMin: 0.5, durMax: 2 }, "len:0.5-2s"],
    ["a length maximum", [], { durMax: 2 }, "len:<2s"],
    ["formats and channels", [], { formats: ["wav", "flac"], channels: 1 }, "ext:wav  ext:flac  is:mono"],
    ["tags", [], { tags: ["dusty"], excludeTags: ["vocal"] }, "tag:dusty  -tag:vocal"],
    ["filters without words", [], { halfDouble: true, sampleRates: [44100], createdFrom: 0 }, ""],
    ["everything in order", ["Hat"], { tags: ["lofi"], bpmMin: 90, channels: 2 }, "cat:hat  bpm:>90  is:stereo  tag:lofi"],
  ])("writes %s", (_what, cats, fields, text) => expect(searchText(cats, f(fields))).toBe(text));

  it("explains an empty footer", () => {
    expect(footerText([], f({ createdFrom: 100 }))).toEqual({ text: "Date created can't be typed as a search yet", words: false });
    expect(footerText([], f({}))).toEqual({ text: "No filters yet", words: false });
    expect(footerText([], f({ createdFrom: 100, tags: ["a"] }))).toEqual({ text: "tag:a", words: true });
  });
});

describe("tags typed into the filter", () => {
  it.each([
    ["  Lo-Fi Keys ", { tag: "lo-fi-keys", exclude: false }],
    ["-vocal", { tag: "vocal", exclude: true }],
    ["−vocal", { tag: "vocal", exclude: true }],
    ["--Dark & Gritty!", { tag: "dark-gritty", exclude: true }],
    ["  -  ", null],
    ["***", null],
  ])("%j", (typed, parsed) => expect(parseTag(typed)).toEqual(parsed));

  it("keeps a tag in one list only", () => {
    expect(addTag({ tags: ["vocal", "dusty"], excludeTags: [] }, "vocal", true)).toEqual({ tags: ["dusty"], excludeTags: ["vocal"] });
    expect(addTag({ tags: [], excludeTags: ["vocal"] }, "vocal", false)).toEqual({ tags: ["vocal"], excludeTags: [] });
  });
});

describe("sort orders", () => {
  it.each([
    [{ sort: "relevance", desc: false }, "created", { sort: "created", desc: true }],
    [{ sort: "created", desc: false }, "created", { sort: "created", desc: false }],
    [{ sort: "name", desc: true }, "bpm", { sort: "bpm", desc: false }],
    [{ sort: "bpm", desc: true }, "added", { sort: "added", desc: true }],
    [{ sort: "bpm", desc: true }, "bpm", { sort: "bpm", desc: true }],
  ])("from %j picking %s gives %j", (current, key, next) => expect(pickedSort(current, key)).toEqual(next));
});

describe("range sliders", () => {
  it("leaves an end open near the track's ends", () => {
    expect(sliderValues(TEMPO_SCALE, 0.004, 0.996)).toEqual([null, null]);
    expect(sliderValues(TEMPO_SCALE, 0.005, 0.995)).toEqual([41, 219]);
    expect(sliderValues(TEMPO_SCALE, 0.5, 1)).toEqual([130, null]);
  });

  it("rounds lengths by their size", () => {
    expect(LENGTH_SCALE.at(0)).toBeCloseTo(0.05);
    expect(LENGTH_SCALE.at(1)).toBeCloseTo(120);
    expect([0.123, 3.27, 47.6].map(LENGTH_SCALE.round)).toEqual([0.12, 3.3, 48]);
    const [lo, hi] = sliderPositions(LENGTH_SCALE, 1, null);
    expect(sliderValues(LENGTH_SCALE, lo, hi)).toEqual([1, null]);
  });

  it("keeps the thumbs apart and inside the track", () => {
    expect(stepThumb([0.3, 0.31], 0, 0.05)).toEqual([0.31, 0.31]);
    expect(stepThumb([0.3, 0.31], 1, -0.05)).toEqual([0.3, 0.3]);
    expect(stepThumb([0.001, 0.5], 0, -0.01)).toEqual([0, 0.5]);
    expect(stepThumb([0.2, 0.99], 1, 0.05)).toEqual([0.2, 1]);
  });

  it("turns a press and a drag on a 180 px track into tempo values", () => {
    // 100–160 BPM sit at a third and two thirds of the track, which starts at x = 20.
    const start = sliderPositions(TEMPO_SCALE, 100, 160);
    const p = trackPosition(20 + 108, 20, 180);
    expect(nearerThumb(start, p)).toBe(1);
    expect(sliderValues(TEMPO_SCALE, ...dragThumb(start, 1, p))).toEqual([100, 148]);
    expect(sliderValues(TEMPO_SCALE, ...dragThumb(start, 1, trackPosition(400, 20, 180)))).toEqual([100, null]);
    expect(sliderValues(TEMPO_SCALE, ...dragThumb(start, 0, trackPosition(-50, 20, 180)))).toEqual([null, 160]);
    // A thumb dragged past the other stops at it; a tie takes the lower thumb.
    expect(dragThumb(start, 0, 0.9)).toEqual([start[1], start[1]]);
    expect(nearerThumb([0.5, 0.5], 0.7)).toBe(0);
  });

  it("highlights the facet buckets whose centres are in range", () => {
    const tempo = Array.from({ length: 72 }, (_, i) => i).filter((i) => tempoBucketIn(i, 120, 128));
    expect(tempo).toEqual([32, 33, 34]); // centres 121.25, 123.75, 126.25
    expect(Array.from({ length: 48 }, (_, i) => i).filter((i) => lengthBucketIn(i, null, null)).length).toBe(48);
    expect(lengthBucketIn(0, 0.1, null)).toBe(false);
  });
});

describe("filter chips", () => {
  it("lists the active filters in order with their remove labels", () => {
    const chips = filterChips(
      f({ tags: ["dusty"], excludeTags: ["vocal"], bpmMin: 120, halfDouble: true, sampleRates: [44100, 48000], formats: ["wav"], key: { pc: 9, mode: 1 } }),
      new Date(2026, 0, 1),
    );
    expect(chips.map((c) => [c.label, c.value, c.removeLabel])).toEqual([
      ["Tempo", "≥ 120 ×½×2", "Remove tempo filter"],
      ["Key", "A min", "Remove key filter"],
      ["Format", "WAV", "Remove format filter"],
      ["Rate", "44.1k, 48k", "Remove rate filter"],
      ["Tag", "dusty", "Remove tag dusty"],
      ["Without", "vocal", "Stop excluding vocal"],
    ]);
    expect(chips[0].clear).toEqual({ bpmMin: null, bpmMax: null, halfDouble: false });
  });
});

describe("picking a key on the wheel", () => {
  it("starts a new filter with its defaults, keeps options on a change, and clears on the same key", () => {
    const first = pickedKey(null, { pc: 9, mode: 1 });
    expect(first).toEqual({ pc: 9, mode: 1, compatible: true, includeUnpitched: true, rootInScale: true, byNotes: false });
    const changed = pickedKey({ ...first!, compatible: false, byNotes: true }, { pc: 0, mode: 0 });
    expect(changed).toEqual({ pc: 0, mode: 0, compatible: false, includeUnpitched: true, rootInScale: true, byNotes: true });
    expect(pickedKey(changed, { pc: 0, mode: 0 })).toBeNull();
  });
});
