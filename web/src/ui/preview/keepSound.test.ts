import { afterEach, describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
});
import type { Sample } from "../../api/types";
import { forgetHostFeatures } from "../../host/features";
import type { Plan } from "../../music/plan";
import { useToasts } from "../../stores/toasts";
import { installFakeHost, sample } from "../../test/fakeHost";
import { exportFileName, exportSound, saveVariation } from "./keepSound";

const windowed = { nativeDialogs: true, windowControls: true, dragOut: true, zoom: true, home: null };
const beat = sample(7, { name: "Beat 90", path: "/lib/Beat 90.wav", kind: "loop", bpm: 90 }) as Sample;
const params = { rate: 1.2 };
const plan = (label: string) => ({ params, label, processed: label !== "" }) as unknown as Plan;
const toasts = () => useToasts.getState().toasts.map((t) => [t.tone, t.message]);

afterEach(() => {
  forgetHostFeatures();
  useToasts.setState({ toasts: [] });
});

describe("keeping the sound as it is heard", () => {
  it("names the exported file after the sample and its processing", () => {
    expect(exportFileName(beat, "108 BPM, +2 st")).toBe("Beat 90 (108 BPM, +2 st).wav");
    expect(exportFileName(beat, "")).toBe("Beat 90.wav");
  });

  it("saves a variation under the processing's label, or under “variation”", async () => {
    const host = installFakeHost({ save_variation: () => "/saved/Variations/Beat 90 (fast).wav", list_sources: () => [], library_stats: () => null, list_collections: () => [] });
    await saveVariation(beat, plan("fast"));
    await saveVariation(beat, plan(""));
    const saves = host.calls.filter((c) => c.cmd === "save_variation").map((c) => c.args);
    expect(saves).toEqual([
      { id: 7, params, label: "fast" },
      { id: 7, params, label: "variation" },
    ]);
    expect(toasts()).toEqual([["info", "Saved to Variations in your library"]]);
  });

  it("says why a variation could not be saved", async () => {
    installFakeHost({
      save_variation: () => {
        throw "This sample's drive isn't connected";
      },
    });
    await saveVariation(beat, plan("fast"));
    expect(toasts()).toEqual([["error", "Couldn't save the variation: This sample's drive isn't connected"]]);
  });

  it("exports through the save dialog in a window, saying so only when a file was written", async () => {
    let answer: string | null = null;
    const host = installFakeHost({ "plugin:app|host_features": () => windowed, export_sample: () => answer });
    await exportSound(beat, plan("108 BPM"));
    expect(host.calls.find((c) => c.cmd === "export_sample")?.args).toEqual({ id: 7, params, fileName: "Beat 90 (108 BPM).wav" });
    expect(toasts()).toEqual([]); // cancelled
    answer = "/home/me/Beat 90 (108 BPM).wav";
    await exportSound(beat, plan("108 BPM"));
    expect(toasts()).toEqual([["info", "Exported"]]);
  });

  it("never opens a save dialog from a browser tab", async () => {
    const host = installFakeHost({ "plugin:app|host_features": () => ({ ...windowed, nativeDialogs: false }), render_sample: () => "/cache/r.wav" });
    await exportSound(beat, plan(""));
    expect(host.names()).not.toContain("export_sample");
    expect(host.calls.find((c) => c.cmd === "render_sample")?.args).toMatchObject({ id: 7, keep: false });
    // This fake transport serves no downloads, so the offer fails with a sentence.
    expect(toasts()).toEqual([["error", "Couldn't export: This window has no downloads"]]);
  });
});
