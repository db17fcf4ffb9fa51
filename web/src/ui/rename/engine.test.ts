import { describe, expect, it } from "vitest";
import type { Sample } from "../../api/types";
import { sample } from "../../test/fakeHost";
import { addNumber, buildName, DEFAULT_RENAME, hasToken, previewRenames, removeToken, SAME_NAME, validateName, withDefaults, type RenameOptions } from "./engine";

const row = (fields: Partial<Sample>) => sample(1, { bpm: null, keyPc: null, keyMode: null, category: null, ...fields }) as Sample;
const name = (template: string, fields: Partial<Sample>, o: Partial<RenameOptions> = {}, extra: { number?: number; collection?: string; created?: number } = {}) =>
  buildName(template, { sample: row(fields), number: extra.number ?? null, collection: extra.collection ?? null, created: extra.created ?? null }, withDefaults({ template, ...o }));

const kickAm124 = { name: "Kick", bpm: 124, keyPc: 9, keyMode: 1 };

describe("building a name", () => {
  // [template, sample fields, options, extra, expected]
  const cases: [string, Partial<Sample>, Partial<RenameOptions>, Parameters<typeof name>[3], string][] = [
    ["{name}_{bpm}_{key}", { name: "Kick 03" }, {}, {}, "Kick 03"],
    ["{name}_{bpm}_{key}", kickAm124, {}, {}, "Kick_124_Am"],
    ["{name}_{bpm}_{key}", { name: "Loop 124 Am", bpm: 124, keyPc: 9, keyMode: 1 }, {}, {}, "Loop 124 Am"],
    ["{name}_{bpm}_{key}", { name: "Loop 124 Am", bpm: 124, keyPc: 9, keyMode: 1 }, { skipExisting: false }, {}, "Loop 124 Am_124_Am"],
    ["{name}_{key}", { name: "Pad A minor", keyPc: 9, keyMode: 1 }, {}, {}, "Pad A minor"],
    ["{name} ({key}, {bpm} BPM)", kickAm124, {}, {}, "Kick (Am, 124 BPM)"],
    ["{name} ({key}, {bpm} BPM)", { ...kickAm124, bpm: null }, {}, {}, "Kick (Am BPM)"],
    ["{name} ({key})", { name: "Kick" }, {}, {}, "Kick"],
    ["{bpm}_{key}_{name}", { name: "Kick", bpm: 124 }, {}, {}, "124_Kick"],
    ["{name}_{BPM}_{Bpm}_{foo}", { name: "Kick", bpm: 123.456 }, { bpmWhole: false }, {}, "Kick_123.46_123.46_{foo}"],
    ["{name} {bpm}", { name: "Kick", bpm: 124 }, { bpmSuffix: true }, {}, "Kick 124 BPM"],
    ["{bpm} bpm {name}", { name: "Kick", bpm: 124 }, { bpmSuffix: true }, {}, "124 bpm Kick"],
    ["{key}", { name: "x", keyPc: 6, keyMode: 1 }, { keyStyle: "camelot" }, {}, "11A"],
    ["{key}", { name: "x", keyPc: 6, keyMode: 1 }, { keyStyle: "long", relativeMajor: true }, {}, "A major"],
    ["{key}", { name: "x", keyPc: 3, keyMode: 1 }, { keyStyle: "compact" }, {}, "Ebmin"],
    ["{key}", { name: "x", keyPc: 1, keyMode: 0 }, { keyStyle: "abbrev" }, {}, "Db Maj"],
    ["{folder} {n}", { name: "x", dir: "Drums/Kicks" }, { numberDigits: 3 }, { number: 7 }, "Kicks 007"],
    ["{folder}-{category}", { name: "x", dir: "", pack: "Pack", category: "kick" }, {}, {}, "Pack-kick"],
    ["{collection} {n}", { name: "x" }, {}, { number: 2, collection: "Faves" }, "Faves 2"],
    ["{name}_{date}", { name: "x" }, { dateStyle: "dmy" }, { created: new Date(2026, 9, 3, 12).getTime() / 1000 }, "x_03-10-2026"],
    ["{name}_{date}", { name: "x" }, { dateStyle: "compact" }, { created: new Date(2026, 9, 3, 12).getTime() / 1000 }, "x_20261003"],
    ["_{name}  [ ] (,x ;) .", { name: "a" }, {}, {}, "a (x)"],
  ];
  it.each(cases)("%s on %o", (template, fields, o, extra, want) => {
    expect(name(template, fields, o, extra)).toBe(want);
  });
});

describe("checking a name", () => {
  const cases: [string, string | null][] = [
    ["   ", "Empty name"],
    ["a/b", 'Names can\'t contain / \\ : * ? " < > |'],
    ["a\u0001b", 'Names can\'t contain / \\ : * ? " < > |'],
    [".hidden", "Names can't start or end with a dot"],
    ["x".repeat(200), null],
    ["x".repeat(201), "Too long"],
    ["nul", "Windows keeps that name for itself"],
    ["COM1", "Windows keeps that name for itself"],
    ["com10", null],
    ["Kick", null],
  ];
  it.each(cases)("%j", (text, want) => expect(validateName(text)).toBe(want));
});

describe("the preview", () => {
  const rows = [
    sample(1, { name: "a", dir: "Kicks", sourceId: 1, ext: "wav" }),
    sample(2, { name: "b", dir: "Kicks", sourceId: 1, ext: "wav" }),
    sample(3, { name: "c", dir: "Snares", sourceId: 1, ext: "wav" }),
    sample(4, { name: "Kick", dir: "Kicks", sourceId: 1, ext: "WAV", online: false }),
  ] as Sample[];

  it("finds names that collide in a folder, even with an unchanged file, and never sends an offline one", () => {
    const p = previewRenames(rows, { ...DEFAULT_RENAME, template: "Kick" }, null, {});
    expect(p.map((r) => [r.to, r.unchanged, r.problem])).toEqual([
      ["Kick", false, SAME_NAME],
      ["Kick", false, SAME_NAME],
      ["Kick", false, null],
      ["Kick", true, null],
    ]);
    const offline = previewRenames([rows[3]], { ...DEFAULT_RENAME, template: "Snare" }, null, {});
    expect(offline[0].problem).toBe("Drive not connected");
    expect(addNumber("Kick")).toBe("Kick {n}");
    expect(addNumber("Kick_")).toBe("Kick_{n}");
    expect(addNumber("")).toBe("{n}");
  });

  it("numbers across the selection or per folder", () => {
    const o = { ...DEFAULT_RENAME, template: "{name} {n}", numberDigits: 2 as const };
    expect(previewRenames(rows.slice(0, 3), o, null, {}).map((r) => r.to)).toEqual(["a 01", "b 02", "c 03"]);
    expect(previewRenames(rows.slice(0, 3), { ...o, numberEach: "folder" }, null, {}).map((r) => r.to)).toEqual(["a 01", "b 02", "c 01"]);
  });

  it("takes a token out with the separators before it, or after it at the start", () => {
    expect(removeToken("{name}_{bpm}_{key}", "bpm")).toBe("{name}_{key}");
    expect(removeToken("{BPM}_{name} {bpm}", "bpm")).toBe("{name}");
    expect(removeToken("{Number}_{name} {n}", "n")).toBe("{name}");
  });

  // The Number chip inserts {n}; a pattern typed as the chip reads numbers the same way.
  it("takes {number}, in any case, as the number token", () => {
    const o = { ...DEFAULT_RENAME, template: "Kick {number}" };
    expect(previewRenames(rows.slice(0, 2), o, null, {}).map((r) => [r.to, r.problem])).toEqual([
      ["Kick 1", null],
      ["Kick 2", null],
    ]);
    expect(name("{name}_{NUMBER}", { name: "x" }, { numberDigits: 2 }, { number: 3 })).toBe("x_03");
    expect(hasToken("Kick {Number}", "n")).toBe(true);
    expect(hasToken("Kick {numbers}", "n")).toBe(false);
  });
});
