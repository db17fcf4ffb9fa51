// The shortcut recorder's rules: which key presses make a shortcut from anywhere, how it
// is written for the program, and how it is shown.

export type ShortcutPress = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

export type RecorderStep = { kind: "ignore" } | { kind: "cancel" } | { kind: "hint"; text: string } | { kind: "accept"; shortcut: string };

export const MODIFIER_HINT = "Add Ctrl or Alt, or use a function key";

// The key from its physical code: letters as capitals, digits, F1 to F24, the space bar.
function keyOf(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  return code === "Space" ? "Space" : null;
}

export function recordPress(e: ShortcutPress): RecorderStep {
  if (e.key === "Escape") return { kind: "cancel" };
  if (["Shift", "Control", "Alt", "Meta"].includes(e.key)) return { kind: "ignore" };
  const key = keyOf(e.code);
  if (key === null) return { kind: "ignore" };
  const mods = [e.ctrlKey ? "CommandOrControl" : null, e.altKey ? "Alt" : null, e.shiftKey ? "Shift" : null].filter((m): m is string => m !== null);
  const functionKey = /^F\d+$/.test(key);
  if (!functionKey && !e.ctrlKey && !e.altKey) return { kind: "hint", text: MODIFIER_HINT };
  return { kind: "accept", shortcut: [...mods, key].join("+") };
}

const SHOWN: Record<string, string> = { CommandOrControl: "Ctrl", Control: "Ctrl", Super: "Win" };

export const shortcutText = (shortcut: string) =>
  shortcut
    .split("+")
    .map((p) => SHOWN[p] ?? p)
    .join("+");
