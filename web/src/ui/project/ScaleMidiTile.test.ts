import { describe, expect, it, vi } from "vitest";

async function load(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  vi.resetModules();
  const fake = await import("../../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost(handlers);
  const drag = await import("../../stores/drag");
  drag.useDrag.getState().setIcon("/tmp/icon.png");
  return { host, tile: await import("./ScaleMidiTile"), toasts: await import("../../stores/toasts") };
}

describe("the scale clip tile", () => {
  it("names the clip after the key, the related keys and the tempo", async () => {
    const { tile } = await load({});
    const plain = tile.tileText({ pc: 0, mode: 0 }, false, 120);
    expect(plain.caption).toBe("C maj scale (120 BPM).mid");
    expect(plain.tooltip).toBe("One bar up the scale. The clip is saved in Music › Brimloft Rururazer › Renders.");
    const related = tile.tileText({ pc: 9, mode: 1 }, true, 98.5);
    expect(related.caption).toBe("A min and related keys (98.5 BPM).mid");
    expect(related.tooltip).toBe("One bar up the scale, then E minor, D minor, C major. The clip is saved in Music › Brimloft Rururazer › Renders.");
  });

  it("writes the clip and drags the written file out", async () => {
    const m = await load({ save_midi: () => "/music/renders/C maj scale (120 BPM).mid", "plugin:drag|start_drag": () => null });
    await m.tile.dragScaleClip({ pc: 0, mode: 0 }, false, 120);
    const save = m.host.calls.find((c) => c.cmd === "save_midi")!.args;
    expect(save).toMatchObject({ beats: 4, bpm: 120, name: "C maj scale", label: "120 BPM" });
    expect((save.notes as unknown[]).length).toBe(8);
    const drag = m.host.calls.find((c) => c.cmd === "plugin:drag|start_drag")!.args;
    expect(drag.item).toEqual(["/music/renders/C maj scale (120 BPM).mid"]);
  });

  it("a failed write shows a toast and drags nothing", async () => {
    const m = await load({ save_midi: () => Promise.reject("disk full") });
    await m.tile.dragScaleClip({ pc: 0, mode: 0 }, true, 120);
    expect(m.toasts.useToasts.getState().toasts.map((t) => t.message)).toEqual(["Couldn't write the MIDI clip: disk full"]);
    expect(m.host.names()).toEqual(["save_midi"]);
  });
});
