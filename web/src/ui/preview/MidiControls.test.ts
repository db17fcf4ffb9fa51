import { describe, expect, it, vi } from "vitest";
import { programResult } from "../../test/contract";

vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
});

type Outputs = { ports: string[]; ownPort: boolean; current: { enabled: boolean; port: string | null; channel: number | null } };

async function withOutputs(outputs: Outputs) {
  vi.resetModules();
  const fake = await import("../../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost({ midi_outputs: () => structuredClone(outputs), set_midi_output: () => null });
  const midi = await import("../../stores/midi");
  await midi.useMidiOut.getState().load();
  host.calls.length = 0;
  return { host, midi, menu: (await import("../../stores/menu")).useMenu, controls: await import("./MidiControls") };
}

const anchor = { getBoundingClientRect: () => ({ left: 10, right: 60, bottom: 30, width: 50 }) } as unknown as HTMLElement;
const entries = (items: unknown[]) => items.map((i) => i as { label: string; disabled?: boolean; onSelect?: () => void });

describe("the DAW toggle", () => {
  const stored = programResult<Outputs>("midi_outputs");

  it("with no port to send to, lists the ports fresh and turns MIDI out on with the one picked", async () => {
    const t = await withOutputs({ ports: ["Synth In", "DAW In"], ownPort: false, current: { enabled: false, port: null, channel: 1 } });
    await t.controls.toggleDawOut(anchor);
    expect(t.host.names()).toEqual(["midi_outputs"]);
    const items = entries(t.menu.getState().menu!.items);
    expect(items.map((i) => i.label)).toEqual(["Synth In", "DAW In"]);
    items[1].onSelect!();
    await vi.waitFor(() => expect(t.midi.useMidiOut.getState().output).toEqual({ enabled: true, port: "DAW In", channel: 1 }));
    expect(t.host.calls.at(-1)).toEqual({ cmd: "set_midi_output", args: { output: { enabled: true, port: "DAW In", channel: 1 } } });
  });

  it("says there is nothing to pick when no port exists", async () => {
    const t = await withOutputs({ ports: [], ownPort: false, current: { enabled: false, port: null, channel: 1 } });
    await t.controls.toggleDawOut(anchor);
    expect(entries(t.menu.getState().menu!.items)).toEqual([{ label: "No MIDI ports. Start your DAW or connect a synth, then pick it here.", disabled: true }]);
  });

  it.each([
    ["off with a stored port", { ...stored, current: { ...stored.current, enabled: false } }, true],
    ["on", stored, false],
  ])("%s flips MIDI out without a menu", async (_, outputs, enabled) => {
    const t = await withOutputs(outputs);
    await t.controls.toggleDawOut(anchor);
    expect(t.menu.getState().menu).toBeNull();
    expect(t.host.calls).toEqual([{ cmd: "set_midi_output", args: { output: { ...outputs.current, enabled } } }]);
  });
});
