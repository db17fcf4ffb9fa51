import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

// The page's modules read the window when they load; server rendering needs only a stand-in.
vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
});
import type { Sample } from "../../api/types";
import { useBrowser } from "../../stores/browser";
import { MiniShown } from "./MiniPreview";
import { PreviewPanel, PreviewShown } from "./PreviewPanel";

const loop: Sample = {
  id: 3, sourceId: 1, path: "/lib/Drums/Loops/beat.wav", name: "beat", ext: "wav", dir: "Drums/Loops", pack: null,
  duration: 8, sampleRate: 48000, channels: 2, bitDepth: 24, bpm: 120, bpmSource: "name", key: "Am", keySource: "name",
  keyPc: 9, keyMode: 1, camelot: "8A", kind: "loop", category: null, tags: ["drums", "loop", "punchy", "dry"], userTags: ["dry"],
  peakDb: -0.5, loudness: -10.2, peaks: null, status: null, favorite: false, online: false, playCount: 0, created: null, added: null,
  beats: null, barBeats: null, roll: null, rhythm: null,
};

describe("the preview panel", () => {
  it("shows the hints without a sample", () => {
    useBrowser.setState({ selected: null });
    const html = renderToString(<PreviewPanel />);
    expect(html).toContain("Select a sample to preview it");
    expect(html).toContain("drag any row into your DAW");
  });

  it("shows a sample on a disconnected drive with its facts and transport", () => {
    // Server rendering reads the stores' first state, so the shown part is rendered directly.
    const html = renderToString(<PreviewShown sample={loop} width={1200} short={false} />);
    for (const text of ["Drive not connected", "Drums  ›  Loops", "WAV · 4 bars · −10.2 LUFS · 48 kHz · 24-bit · Stereo", "Play (Space)", "Loop (L)", "Reverse (⇧R)", "±0 st", "Am", "Show in folder (Ctrl⇧R)", "1 more tag: dry"]) {
      expect(html).toContain(text.replace(/'/g, "&#x27;"));
    }
    expect(html).toContain("This sample&#x27;s drive isn&#x27;t connected. Connect it to play or drag the sample.");
    const mini = renderToString(<MiniShown sample={loop} />);
    expect(mini).toContain("This sample&#x27;s drive isn&#x27;t connected");
  });
});
