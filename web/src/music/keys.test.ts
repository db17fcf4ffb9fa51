import { describe, expect, it } from "vitest";
import {
  camelotCode,
  camelotKeys,
  compatibleKeys,
  fittingKeys,
  keyForms,
  keyLabel,
  keyLongName,
  keyName,
  keyStyleText,
  noteName,
  sourceText,
  tempoText,
  type Key,
  type KeyStyle,
} from "./keys";

const names = (keys: Key[]) => keys.map((k) => keyName(k.pc, k.mode));

describe("key names", () => {
  it.each([
    [13, 0, "Db"],
    [-1, 1, "Bm"],
    [1, 1, "C#m"],
    [8, 0, "Ab"],
    [3, 2, "D#"],
    [6.4, 0, "F#"],
  ] as const)("keyName(%d, %d) is %s", (pc, mode, name) => {
    expect(keyName(pc, mode)).toBe(name);
  });

  it("writes long names and labels with their own roots", () => {
    expect(keyLongName(1, 1)).toBe("C# minor");
    expect(keyLongName(1, 0)).toBe("Db major");
    expect(keyLabel({ pc: 9, mode: 1 })).toBe("A min");
    expect(keyLabel({ pc: 3, mode: 1 })).toBe("Eb min");
  });

  it.each([
    [60, "C4"],
    [61, "C♯4"],
    [48, "C3"],
    [59, "B3"],
    [72, "C5"],
    [0, "C-1"],
  ])("noteName(%d) is %s", (n, name) => {
    expect(noteName(n)).toBe(name);
  });
});

describe("Camelot wheel", () => {
  it.each([
    [9, 1, "8A"],
    [0, 0, "8B"],
    [4, 1, "9A"],
    [7, 0, "9B"],
    [6, 1, "11A"],
    [2, 1, "7A"],
    [8, 1, "1A"],
    [11, 0, "1B"],
  ] as const)("camelotCode(%d, %d) is %s", (pc, mode, code) => {
    expect(camelotCode(pc, mode)).toBe(code);
  });

  it("camelotKeys gives back every one of the 24 keys from its code", () => {
    for (let pc = 0; pc < 12; pc++) {
      for (const mode of [0, 1] as const) {
        const code = camelotCode(pc, mode);
        const pair = camelotKeys(Number(code.slice(0, -1)));
        expect(mode === 1 ? pair.minor : pair.major).toEqual({ pc, mode });
      }
    }
  });
});

describe("related keys", () => {
  it("lists compatible keys in wheel order", () => {
    expect(names(compatibleKeys({ pc: 9, mode: 1 }))).toEqual(["Am", "Em", "Dm", "C"]);
    expect(names(compatibleKeys({ pc: 0, mode: 0 }))).toEqual(["C", "G", "F", "Am"]);
  });

  it("finds the keys that fit C major and A minor alike", () => {
    const expected = ["C", "Dm", "Em", "F", "G", "Am"];
    expect(names(fittingKeys(0, [0, 2, 4, 5, 7, 9, 11]))).toEqual(expected);
    expect(names(fittingKeys(9, [0, 2, 3, 5, 7, 8, 10]))).toEqual(expected);
  });

  it("a scale of five notes or fewer needs all of them shared", () => {
    const pentatonic = fittingKeys(0, [0, 2, 4, 7, 9]);
    expect(names(pentatonic)).toEqual(["C", "Dm", "Em", "F", "G", "Am"]);
  });
});

describe("key styles", () => {
  const fSharpMinor = { keyPc: 6, keyMode: 1 };
  it.each([
    ["short", false, "F#m"],
    ["compact", false, "F#min"],
    ["abbrev", false, "F# Min"],
    ["long", false, "F# minor"],
    ["camelot", false, "11A"],
    ["long", true, "A major"],
    ["short", true, "A"],
    ["compact", true, "Amaj"],
  ] as [KeyStyle, boolean, string][])("%s (relative major %s) writes %s", (style, rel, text) => {
    expect(keyStyleText(fSharpMinor, style, rel)).toBe(text);
  });

  it("a root note is its name, and nothing on the Camelot wheel; no key is empty", () => {
    expect(keyStyleText({ keyPc: 3, keyMode: 2 }, "long", false)).toBe("D#");
    expect(keyStyleText({ keyPc: 3, keyMode: 2 }, "camelot", false)).toBe("");
    expect(keyStyleText({ keyPc: null, keyMode: null }, "short", false)).toBe("");
  });

  it("keyForms lists every form once, lower-cased", () => {
    const forms = keyForms({ keyPc: 9, keyMode: 1 });
    expect(forms).toEqual(["am", "c", "amin", "cmaj", "a min", "c maj", "a minor", "c major", "8a", "8b"]);
    expect(keyForms({ keyPc: null, keyMode: null })).toEqual([]);
  });
});

describe("tempo and source words", () => {
  it.each([
    [124, false, "124"],
    [123.8, false, "123.8"],
    [123.456, false, "123.46"],
    [124, true, "124.00"],
    [null, false, "—"],
  ])("tempoText(%s, fixed %s) is %s", (bpm, fixed, text) => {
    expect(tempoText(bpm, fixed)).toBe(text);
  });

  it.each([
    ["Tempo", "metadata", false, "Tempo from the file's loop data"],
    ["Tempo", "metadata", true, "Tempo from the MIDI file"],
    ["Key", "name", false, "Key from the file name"],
    ["Key", "audio", true, "Key worked out from the notes — worth checking"],
    ["Tempo", "audio", false, "Tempo detected from the audio — worth checking"],
    ["Key", "estimate", false, "Best-fitting key from the audio (low confidence)"],
    ["Key", "user", false, "Key set by you"],
    ["Key", "other", false, null],
  ] as const)("%s from %s (midi %s)", (what, source, midi, text) => {
    expect(sourceText(what, source, midi)).toBe(text);
  });
});
