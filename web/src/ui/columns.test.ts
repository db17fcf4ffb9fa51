import { describe, expect, it } from "vitest";
import {
  channelsCell,
  COLUMNS,
  folderLine,
  keyFitOf,
  lengthCell,
  loudnessCell,
  moveColumn,
  moveColumnTo,
  dropSlot,
  rateCell,
  readColumns,
  referenceKey,
  rowLayout,
  shownOrder,
  sortLabel,
  tagsCell,
} from "./columns";

const ids = (list: { id: string }[]) => list.map((c) => c.id);

describe("stored column layouts", () => {
  it("drops unknown ids and brings missing columns back", () => {
    const read = readColumns([
      { id: "key", visible: true },
      { id: "nonsense", visible: true },
      { id: "bpm", visible: false },
    ]);
    expect(ids(read).slice(0, 3)).toEqual(["key", "subdivision", "bpm"]);
    expect(read).toHaveLength(COLUMNS.length);
    expect(read.find((c) => c.id === "bpm")!.visible).toBe(false);
    expect(read.find((c) => c.id === "plays")!.visible).toBe(false);
    expect(ids(readColumns([{ id: "tags", visible: true }])).at(-1)).toBe("plays");
  });

  it("moves a column past its visible neighbour and leaves hidden ones in place", () => {
    const list = [
      { id: "a", visible: true },
      { id: "h", visible: false },
      { id: "b", visible: true },
      { id: "c", visible: true },
    ];
    expect(ids(moveColumn(list, "a", 1))).toEqual(["h", "b", "a", "c"]);
    expect(ids(moveColumn(list, "c", -1))).toEqual(["a", "h", "c", "b"]);
    expect(moveColumn(list, "a", -1)).toBe(list);
    expect(moveColumn(list, "c", 1)).toBe(list);
  });

  it.each([
    // pointer x over headers whose middles are 100, 200, 300 → slot; the ids after the drop of "a"
    [50, 0, null],
    [150, 1, null],
    [250, 2, ["h", "b", "a", "c"]],
    [999, 3, ["h", "b", "c", "a"]],
  ])("drops a dragged header at x %i into slot %i", (x, slot, order) => {
    const list = [
      { id: "a", visible: true },
      { id: "h", visible: false },
      { id: "b", visible: true },
      { id: "c", visible: true },
    ];
    expect(dropSlot([100, 200, 300], x)).toBe(slot);
    const moved = moveColumnTo(list, "a", slot);
    if (order === null) expect(moved).toBe(list);
    else expect(ids(moved)).toEqual(order);
  });

  it("drops a header before its left neighbour, past the hidden ones", () => {
    const list = [
      { id: "a", visible: true },
      { id: "h", visible: false },
      { id: "b", visible: true },
      { id: "c", visible: true },
    ];
    expect(ids(moveColumnTo(list, "c", 0))).toEqual(["c", "a", "h", "b"]);
    expect(ids(moveColumnTo(list, "c", 1))).toEqual(["a", "h", "c", "b"]);
  });
});

describe("row layout", () => {
  const defaults = readColumns(null);
  const first = (l: ReturnType<typeof rowLayout>) => l.columns.slice(0, 3).map((c) => c.id);
  it.each([
    // 366 (the name's least end, 318, a gap and the 32 px chooser cell) + 8 × 16 +
    // 84+60+64+105+64+84+150 = 1105 (16 less without the waveform); tempo and key end at
    // 318 + the columns up to the key, and need 48 px more for the chooser and its gap.
    // Rows wider than the list widen the name until the last column in view ends 48 px
    // before the list's edge: at 1200 px the tags would end 1 px into the chooser's gap,
    // so they wait beyond the edge and the name takes the 165 px after the dates (which
    // end at 987); at 700 px with a key fit the subdivision ends at 602, 50 px short.
    [1500, false, 180, 1500, 220, null, ["waveform", "category", "bpm"]],
    [1200, false, 96, 1366, 385, null, ["waveform", "category", "bpm"]],
    [1215, false, 108, 1215, 220, null, ["waveform", "category", "bpm"]],
    [1200, true, 96, 1366, 357, null, ["waveform", "category", "bpm"]],
    [734, false, 96, 1201, 220, null, ["waveform", "category", "bpm"]],
    // Too narrow for the key beside a waveform: the waveform gives way.
    [733, false, 0, 1200, 331, "no-waveform", ["category", "bpm", "key"]],
    [700, true, 0, 1167, 270, "no-waveform", ["category", "bpm", "key"]],
    // Too narrow even then: tempo and key come first, beside the name.
    [535, false, 0, 1102, 233, "music-first", ["bpm", "key", "category"]],
  ])("a %i px list (key fit %s) gets a %i px waveform in %i px rows, a %i px name (narrow: %s)", (width, fit, wave, rowWidth, name, narrow, shown) => {
    const l = rowLayout(defaults, width, fit);
    expect([l.waveform, l.width, l.name, l.narrow, first(l)]).toEqual([wave, rowWidth, name, narrow, shown]);
  });

  it("has no waveform while that column is hidden", () => {
    const l = rowLayout(defaults.map((c) => (c.id === "waveform" ? { ...c, visible: false } : c)), 500, false);
    expect([l.waveform, l.width, l.name]).toEqual([0, 1147, 278]);
  });

  it("ends the columns in view whole before the chooser in rows wider than the list", () => {
    const widths = { waveform: 0, category: 84, bpm: 60, key: 64, subdivision: 105, length: 64, created: 84, tags: 150 };
    for (let list = 400; list <= 1300; list += 7) {
      const l = rowLayout(defaults, list, false);
      if (l.width <= list) continue;
      let end = 318 - 220 + l.name;
      const ends = l.columns.map((c) => (end += 16 + (c.id === "waveform" ? l.waveform : widths[c.id as keyof typeof widths])));
      // One column ends exactly where the chooser's gap starts, or the name does.
      expect([318 - 220 + l.name, ...ends], `a ${list} px list`).toContain(list - 48);
    }
  });

  it("keeps the columns in place before the list is measured, and when tempo and key are hidden", () => {
    expect(rowLayout(defaults, 0, false).narrow).toBeNull();
    const noMusic = defaults.map((c) => (c.id === "bpm" || c.id === "key" ? { ...c, visible: false } : c));
    expect(first(rowLayout(noMusic, 400, false))).toEqual(["waveform", "category", "subdivision"]);
  });

  // In a narrow list tempo and key stay first: moves keep to the order that shows.
  it("moves columns as they show in a narrow list", () => {
    const move = (id: string, direction: -1 | 1) => shownOrder(moveColumn(defaults, id, direction, "music-first"), "music-first").slice(0, 4);
    expect(move("bpm", 1)).toEqual(["key", "bpm", "category", "subdivision"]);
    expect(move("category", 1)).toEqual(["bpm", "key", "subdivision", "category"]);
    expect(moveColumn(defaults, "category", -1, "music-first")).toBe(defaults);
    expect(moveColumn(defaults, "key", 1, "music-first")).toBe(defaults);
    expect(moveColumnTo(defaults, "category", 0, "music-first")).toBe(defaults);
    expect(shownOrder(moveColumnTo(defaults, "key", 0, "music-first"), "music-first").slice(0, 3)).toEqual(["key", "bpm", "category"]);
    // The hidden waveform keeps its place in the stored list.
    expect(moveColumn(defaults, "bpm", 1, "no-waveform")[0].id).toBe("waveform");
  });
});

describe("key fit", () => {
  const project = referenceKey(null, { pc: 0, mode: 0 });
  it.each([
    ["A minor", 9, 1, "relative", "relative", "Relative of C maj, the same notes."],
    ["G major", 7, 0, "fits", "fits", "Fits C maj. Match key moves it up 5 semitones."],
    ["E minor", 4, 1, "off", "+5 st", "Doesn't fit C maj. Match key moves it up 5 semitones."],
    ["B major", 11, 0, "off", "+1 st", "Doesn't fit C maj. Match key moves it up 1 semitone."],
    ["root E", 4, 2, "fits", "fits", "Fits C maj. Match key moves it down 4 semitones."],
    ["root C", 0, 2, "in", "in key", "In C maj."],
    ["C major", 0, 0, "in", "in key", "In C maj."],
    ["F# major", 6, 0, "off", "−6 st", "Doesn't fit C maj. Match key moves it down 6 semitones."],
  ])("with the project in C major, %s is %s", (_name, pc, mode, fit, mark, tooltip) => {
    expect(keyFitOf({ keyPc: pc, keyMode: mode }, project)).toEqual(expect.objectContaining({ fit, mark, tooltip }));
  });

  it("uses the key filter over the project, and its own compatibility", () => {
    const ref = referenceKey({ pc: 9, mode: 1, compatible: false }, { pc: 0, mode: 0 });
    expect(keyFitOf({ keyPc: 0, keyMode: 0 }, ref)!.fit).toBe("off");
    expect(keyFitOf({ keyPc: 0, keyMode: 0 }, ref)!.mark).toBe("off");
    expect(keyFitOf({ keyPc: null, keyMode: null }, ref)).toBeNull();
    expect(referenceKey(null, null)).toBeNull();
  });
});

describe("cells", () => {
  const base = { kind: "oneshot", duration: null, beats: null, barBeats: null };
  it.each([
    [{ ...base, duration: 0.5 }, "0.50 s"],
    [{ ...base, duration: 59.994 }, "59.99 s"],
    [{ ...base, duration: 119.6 }, "2:00"],
    [{ ...base, duration: 61 }, "1:01"],
    [{ ...base, kind: "midi", beats: 16, barBeats: 4 }, "4 bars"],
    [{ ...base, kind: "midi", beats: 4, barBeats: null }, "1 bar"],
    [{ ...base, kind: "midi", beats: 10, barBeats: 3 }, "3.33 bars"],
    [base, "—"],
  ])("length of %j reads %s", (row, text) => expect(lengthCell(row)).toBe(text));

  it("writes the file facts", () => {
    expect([rateCell(44100), rateCell(48000), rateCell(null)]).toEqual(["44.1 kHz", "48 kHz", "—"]);
    expect([channelsCell(1), channelsCell(2), channelsCell(6)]).toEqual(["Mono", "Stereo", "6 ch"]);
    expect([loudnessCell(-14.04), loudnessCell(0.25)]).toEqual(["−14.0 LUFS", "0.3 LUFS"]);
  });

  it("shows two tags and counts the rest", () => {
    expect(tagsCell(["a", "b", "c", "d"])).toEqual({ shown: ["a", "b"], more: "+2", tooltip: "a, b, c, d" });
    expect(tagsCell(["a"])).toEqual({ shown: ["a"], more: "", tooltip: "" });
  });

  it("names the folder under the sample's name", () => {
    expect(folderLine({ dir: "Drums/Kicks/Hard", pack: "Drums" }, "Lib")).toBe("Drums  ›  Hard");
    expect(folderLine({ dir: "Drums", pack: "Drums" }, "Lib")).toBe("Drums");
    expect(folderLine({ dir: "", pack: null }, "Lib")).toBe("Lib");
  });

  it("labels the sorting headers", () => {
    expect(sortLabel("Tempo (BPM)", false, false)).toBe("Sort by tempo (BPM)");
    expect(sortLabel("Name", false, false)).toBe("Sort by name");
    expect(sortLabel("Created", true, true)).toBe("Created, sorted descending");
  });
});
