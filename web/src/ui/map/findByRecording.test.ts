import { describe, expect, it, vi } from "vitest";
import { programEvent, programResult } from "../../test/contract";
import type { Handler } from "../../test/fakeHost";

async function load(handlers: Record<string, Handler>) {
  vi.resetModules();
  const fake = await import("../../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost({ start_recording: () => null, cancel_recording: () => null, ...handlers });
  const { useSimilar } = await import("./similarStore");
  const { useToasts } = await import("../../stores/toasts");
  return { host, useSimilar, messages: () => useToasts.getState().toasts.map((t) => t.message) };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("find by recording", () => {
  it("follows the level and searches once when the recording ends by itself", async () => {
    const t = await load({ stop_recording: () => programResult("stop_recording") });
    await t.useSimilar.getState().startRecording();
    const level = programEvent<{ level: number; seconds: number; done: boolean }>("record-level");
    t.useSimilar.getState().onLevel(level);
    expect(t.useSimilar.getState().recording).toEqual({ level: level.level, seconds: level.seconds });
    t.useSimilar.getState().onLevel({ ...level, done: true });
    t.useSimilar.getState().onLevel({ ...level, done: true });
    await flush();
    expect(t.host.names()).toEqual(["start_recording", "stop_recording"]);
    const s = t.useSimilar.getState();
    expect(s.recording).toBeNull();
    expect(s.target).toEqual({ kind: "recording" });
    expect(s.items.length).toBe(programResult<{ items: unknown[] }>("stop_recording").items.length);
    // Another comparison asks again about the recording the program kept.
    t.useSimilar.setState({ loading: false });
    t.useSimilar.getState().setAspect("timbre");
    await flush();
    expect(t.host.calls.at(-1)).toMatchObject({ cmd: "similar_to_recording", args: { aspect: "timbre" } });
  });

  it("shows a rejected search in place of the list, and a failed start as a toast", async () => {
    const t = await load({
      stop_recording: () => {
        throw "Brimloft Rururazer couldn't hear anything";
      },
    });
    await t.useSimilar.getState().startRecording();
    t.useSimilar.getState().stopRecording();
    await flush();
    expect(t.useSimilar.getState()).toMatchObject({ items: [], message: "Brimloft Rururazer couldn't hear anything", loading: false });

    t.host.handlers.set("start_recording", () => {
      throw "No microphone";
    });
    await t.useSimilar.getState().startRecording();
    expect(t.useSimilar.getState().recording).toBeNull();
    expect(t.messages()).toEqual(["No microphone"]);
  });
});
