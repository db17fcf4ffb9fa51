import { describe, expect, it } from "vitest";
import { MODIFIER_HINT, recordPress, shortcutText, type ShortcutPress } from "./recordShortcut";

const press = (key: string, code: string, mods: Partial<ShortcutPress> = {}): ShortcutPress => ({ key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

describe("the shortcut recorder", () => {
  it("takes keys by their physical code and asks for a modifier", () => {
    const cases: [ShortcutPress, unknown][] = [
      [press("k", "KeyK", { ctrlKey: true, altKey: true }), { kind: "accept", shortcut: "CommandOrControl+Alt+K" }],
      [press("F9", "F9"), { kind: "accept", shortcut: "F9" }],
      [press("F24", "F24", { shiftKey: true }), { kind: "accept", shortcut: "Shift+F24" }],
      [press("R", "KeyR", { shiftKey: true }), { kind: "hint", text: MODIFIER_HINT }],
      [press("r", "KeyR"), { kind: "hint", text: MODIFIER_HINT }],
      // A layout that types another letter on the same key still records the key's place.
      [press("z", "KeyY", { altKey: true }), { kind: "accept", shortcut: "Alt+Y" }],
      [press("!", "Digit1", { ctrlKey: true, shiftKey: true }), { kind: "accept", shortcut: "CommandOrControl+Shift+1" }],
      [press(" ", "Space", { ctrlKey: true }), { kind: "accept", shortcut: "CommandOrControl+Space" }],
      [press("Control", "ControlLeft", { ctrlKey: true }), { kind: "ignore" }],
      [press("ArrowUp", "ArrowUp", { ctrlKey: true }), { kind: "ignore" }],
      [press("F25", "F25", { ctrlKey: true }), { kind: "ignore" }],
      [press("Escape", "Escape", { ctrlKey: true }), { kind: "cancel" }],
    ];
    for (const [p, want] of cases) expect(recordPress(p), `${p.code}`).toEqual(want);
  });

  it("shows the program's names of the modifiers", () => {
    expect(shortcutText("CommandOrControl+Alt+K")).toBe("Ctrl+Alt+K");
    expect(shortcutText("Control+Super+Shift+F2")).toBe("Ctrl+Win+Shift+F2");
  });
});
