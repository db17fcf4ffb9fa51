import { describe, expect, it } from "vitest";
import { keyPillText, keyPillTooltip, matchTooltip, pitchButtonLabel } from "./controls";

describe("key pill", () => {
  it.each([
    [{ keySource: "name" }, { keyFrom: "Am", keyTo: "Am" }, "Am"],
    [{ keySource: "audio" }, { keyFrom: "Am", keyTo: "Cm" }, "≈Am → Cm"],
    [{ keySource: "estimate" }, { keyFrom: "F", keyTo: "F" }, "≈F"],
    [{ keySource: null }, { keyFrom: null, keyTo: null }, "—"],
  ])("%j %j → %s", (s, p, text) => expect(keyPillText(s, p)).toBe(text));

  it("names where the key comes from", () => {
    expect(keyPillTooltip({ keySource: "user", kind: "loop" })).toBe("Key set by you. Click to set the key yourself");
    expect(keyPillTooltip({ keySource: null, kind: "loop" })).toBe("Click to set the key yourself");
    expect(matchTooltip(null)).toBe("Pick a project key to match");
  });
});

describe("pitchButtonLabel", () => {
  const am = { keyPc: 9, keyMode: 1 };
  it("steps by semitones without Scale lock", () => {
    expect(pitchButtonLabel(am, 0, -1, { pc: 0, mode: 0 }, false)).toBe("Down one semitone");
    expect(pitchButtonLabel({ keyPc: null, keyMode: null }, 0, 1, { pc: 0, mode: 0 }, true)).toBe("Up one semitone");
  });
  it("names the key a locked step reaches", () => {
    expect(pitchButtonLabel(am, 0, 2, { pc: 0, mode: 0 }, true)).toBe("Up to Bm (+2 st), in C maj");
    expect(pitchButtonLabel(am, 2, -2, { pc: 0, mode: 0 }, true)).toBe("Down to Am (−2 st), in C maj");
  });
});
