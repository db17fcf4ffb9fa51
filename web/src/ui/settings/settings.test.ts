import { describe, expect, it, vi } from "vitest";
import { namesFrom, portOptions } from "./options";

vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
});

describe("the port lists", () => {
  const own = "Brimloft Rururazer";
  const cases: [string, string[], boolean, string | null, string[]][] = [
    ["own port first, with an empty value", [own, "Synth"], true, null, [`|${own} (made by ${own})`, "Synth|Synth"]],
    ["a prompt while none is chosen", ["loopMIDI"], false, null, ["|Pick a port|off", "loopMIDI|loopMIDI"]],
    ["no ports at all", [], false, null, ["|No MIDI ports|off"]],
    ["a chosen port that is gone", ["A"], false, "B", ["B|B (not connected)", "A|A"]],
  ];
  it.each(cases)("%s", (_, ports, ownPort, chosen, want) => {
    expect(portOptions(ports, ownPort, chosen).map((o) => [o.value, o.label, ...(o.disabled ? ["off"] : [])].join("|"))).toEqual(want);
  });

  it("splits typed folder names on commas and drops empty ones", () => {
    expect(namesFrom(" Vocals, ,Stems ,Old*,")).toEqual(["Vocals", "Stems", "Old*"]);
  });
});

describe("resetting", () => {
  it("asks first, then puts the fifteen settings back and sends the default voice", async () => {
    vi.resetModules();
    const fake = await import("../../test/fakeHost");
    fake.installStorage();
    const host = fake.installFakeHost({ set_midi_voice: () => null });
    const { usePrefs } = await import("../../stores/prefs");
    const { useConfirm } = await import("../../stores/dialogs");
    const { resetSettings } = await import("./SettingsDialog");
    usePrefs.getState().set({ theme: "light", accent: "coral", uiScale: 1.5, autoUpdate: true, midiVoice: "pad", volume: 0.2, sidebarWidth: 300 });
    resetSettings();
    const ask = useConfirm.getState().request!;
    expect(ask.title).toBe("Reset settings?");
    expect(host.calls).toEqual([]);
    ask.onConfirm();
    expect(usePrefs.getState()).toMatchObject({ theme: "dark", accent: "neon", uiScale: 1, autoUpdate: false, midiVoice: "keys", volume: 0.2, sidebarWidth: 300 });
    expect(host.calls).toContainEqual({ cmd: "set_midi_voice", args: { preset: "keys" } });
  });
});

describe("saving excluded folders", () => {
  it("leaves out new folders and takes back old ones, except inside a folder newly left out", async () => {
    const { exclusionChanges } = await import("./ExcludeFoldersDialog");
    expect(exclusionChanges(["Old", "Drums/Kicks", "Keep"], ["Keep", "Drums", "New"])).toEqual({ exclude: ["Drums", "New"], include: ["Old"] });
    expect(exclusionChanges(["A"], ["A"])).toEqual({ exclude: [], include: [] });
  });
});
