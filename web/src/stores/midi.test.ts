import { describe, expect, it, vi } from "vitest";
import { programEvent, programHandlers, programResult } from "../test/contract";
import { clockStatusText } from "./midi";

async function load(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  vi.resetModules();
  const fake = await import("../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost(handlers);
  return { host, midi: await import("./midi"), toasts: await import("./toasts") };
}

describe("MIDI settings", () => {
  it("a refused MIDI out change puts the previous setting back", async () => {
    const m = await load({ set_midi_output: () => Promise.reject("MIDI channels go from 1 to 16") });
    expect(await m.midi.setMidiOut({ channel: 17 })).toBe(false);
    expect(m.host.calls[0].args).toEqual({ output: { enabled: false, port: null, channel: 17 } });
    expect(m.midi.useMidiOut.getState().output).toEqual({ enabled: false, port: null, channel: 1 });
    expect(m.toasts.useToasts.getState().toasts[0].message).toBe("MIDI channels go from 1 to 16");
  });

  it("a port list answered after a change keeps the user's setting", async () => {
    let answer: (v: unknown) => void = () => {};
    const m = await load({ midi_outputs: () => new Promise((r) => (answer = r)), set_midi_output: () => null });
    const loading = m.midi.useMidiOut.getState().load();
    await m.midi.setMidiOut({ port: "Mine" });
    const listed = programResult<{ ports: string[] }>("midi_outputs");
    answer(listed);
    await loading;
    const s = m.midi.useMidiOut.getState();
    expect(s.output?.port).toBe("Mine");
    expect(s.ports).toEqual(listed.ports);
  });

  // The program's own answers: the stored settings reach the page, and the DAW's
  // tempo events are read against them.
  it("reads the stored MIDI settings from the program's port listings", async () => {
    const m = await load(programHandlers("midi_outputs", "midi_inputs"));
    await m.midi.useMidiOut.getState().load();
    await m.midi.useMidiClock.getState().load();
    const outputs = programResult<{ current: unknown; ports: string[] }>("midi_outputs");
    const inputs = programResult<{ current: unknown; status: unknown }>("midi_inputs");
    expect(m.midi.useMidiOut.getState().output).toEqual(outputs.current);
    expect(m.midi.useMidiOut.getState().ports).toEqual(outputs.ports);
    expect(m.midi.useMidiClock.getState().clock).toEqual(inputs.current);
    expect(m.midi.useMidiClock.getState().status).toEqual(inputs.status);

    const { applyDawTempo } = await import("../ui/project/tempo");
    const { useProject } = await import("./project");
    const tempo = programEvent<{ bpm: number }>("daw-tempo");
    expect(() => applyDawTempo(tempo)).not.toThrow();
    expect(useProject.getState().bpm).toBeCloseTo(tempo.bpm, 6);
  });

  it.each([
    [{ state: "running", bpm: 124.5 }, "Following your DAW at 124.5 BPM."],
    [{ state: "running", bpm: null }, "Hearing your DAW's clock. Its tempo comes through in a couple of beats."],
    [{ state: "stopped", bpm: 98 }, "Your DAW stopped at 98 BPM. Brimloft Rururazer follows it again when it plays."],
    [{ state: "stopped", bpm: null }, "Your DAW stopped before its tempo was clear. Let it play for a couple of beats."],
    [{ state: "off", bpm: 120 }, "Brimloft Rururazer can't listen for clock on this port. Is it connected?"],
  ] as const)("clock status %o", (status, text) => {
    expect(clockStatusText(status)).toBe(text);
  });
});
