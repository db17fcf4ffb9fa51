import { describe, expect, it } from "vitest";
import { decodeNoteRoll, decodePeaks, peaksCacheSize, PEAKS_CACHE_LIMIT, resamplePeaks } from "./peaks";

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));

describe("resamplePeaks", () => {
  it.each([
    // bytes, bars, expected raw maxima per bar
    [[0, 255, 51, 102], 2, [255, 102]],
    [[10, 20, 30, 40, 50, 60], 4, [10, 30, 40, 60]],
    // more bars than bytes: every bar still takes one byte
    [[255, 0], 4, [255, 255, 0, 0]],
  ])("%j into %i bars", (bytes, bars, maxima) => {
    const v = resamplePeaks(Uint8Array.from(bytes), bars);
    expect(Array.from(v)).toEqual(maxima.map((m) => expect.closeTo(Math.pow(m / 255, 0.8), 6)));
  });

  it("gives nothing for no bytes or no width", () => {
    expect(resamplePeaks(new Uint8Array(0), 10).length).toBe(0);
    expect(resamplePeaks(Uint8Array.from([1, 2]), 0).length).toBe(0);
  });
});

describe("decodePeaks", () => {
  it("decodes once, rejects bad text and empties the cache past its limit", () => {
    const text = b64([1, 2, 3]);
    const a = decodePeaks(text);
    expect(Array.from(a ?? [])).toEqual([1, 2, 3]);
    expect(decodePeaks(text)).toBe(a);
    expect(decodePeaks("not base64!")).toBeNull();
    for (let i = 0; peaksCacheSize() <= PEAKS_CACHE_LIMIT; i++) decodePeaks(b64([i & 255, i >> 8, 7]));
    decodePeaks(b64([9, 9, 9, 9, 9]));
    expect(peaksCacheSize()).toBe(1);
  });
});

describe("decodeNoteRoll", () => {
  it("reads notes, drum hits and unknown drum indexes, and drops trailing bytes", () => {
    const notes = decodeNoteRoll(b64([0, 51, 60, 100, 255, 0, 0x80 | 1, 127, 10, 10, 0x80 | 99, 1, 7, 7]));
    expect(notes).toEqual([
      { start: 0, length: 0.2, note: 60, drum: null, velocity: 100 },
      { start: 1, length: 0, note: null, drum: "snare", velocity: 127 },
      { start: 10 / 255, length: 10 / 255, note: null, drum: "perc", velocity: 1 },
    ]);
  });

  it("gives no notes for text that is not Base64", () => {
    expect(decodeNoteRoll("@@@@")).toEqual([]);
    expect(decodeNoteRoll(null)).toEqual([]);
  });
});
