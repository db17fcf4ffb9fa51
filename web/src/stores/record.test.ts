import { afterEach, describe, expect, it, vi } from "vitest";
import { programEvent, programResult } from "../test/contract";
import type { Handler } from "../test/fakeHost";
import { flush, loadRecordStores as load } from "../test/recordStores";

const status = (state: string, bars: number[]) => ({ ...programEvent<Record<string, unknown>>("take-status"), state, bars }) as never;

describe("the capture's phase and level history", () => {
  it("marks where a take began and clears the history when it ends", async () => {
    const t = await load();
    const r = t.useRecord.getState();
    r.onStatus(status("armed", Array(30).fill(0.01)));
    expect(t.useRecord.getState().phase).toBe("armed");
    expect(t.levelHistory.takeStart).toBe(-1);
    r.onStatus(status("recording", [0.5, 0.5, 0.5]));
    // 20 values before the take's first bars are highlighted with it.
    expect(t.levelHistory.total).toBe(33);
    expect(t.levelHistory.takeStart).toBe(33 - 3 - 20);
    r.onStatus(status("recording", [0.4]));
    expect(t.levelHistory.takeStart).toBe(10);
    r.onStatus(status("armed", [0.02]));
    expect(t.levelHistory.count).toBe(1);
    expect(t.levelHistory.takeStart).toBe(-1);
    // A take that starts with little history before it starts at 0.
    r.onStatus(status("recording", [0.3, 0.3]));
    expect(t.levelHistory.takeStart).toBe(0);
  });

  it("keeps the newest 400 values", async () => {
    const t = await load();
    t.pushBars(Array.from({ length: 450 }, (_, i) => i));
    expect(t.levelHistory.count).toBe(400);
    expect(t.valueBack(0)?.value).toBe(449);
    expect(t.valueBack(399)?.value).toBe(50);
    expect(t.valueBack(400)).toBeNull();
  });
});

describe("arming", () => {
  const spec = { kind: "input", device: "Built-in Microphone", channels: [] };

  it("shows why a source could not arm, from a notice or a rejection", async () => {
    const cases: [Handler, { message: string; settings: string | null }][] = [
      [() => programResult("arm_take"), programResult("arm_take")],
      [
        () => {
          throw "The device is busy";
        },
        { message: "The device is busy", settings: null },
      ],
    ];
    for (const [answer, problem] of cases) {
      const t = await load({ arm_take: answer }, { recordSource: spec });
      await t.useRecord.getState().arm();
      expect(t.useRecord.getState()).toMatchObject({ phase: "idle", problem, status: null });
    }
  });

  it("sends the source and the options, and waits for the first status", async () => {
    const t = await load({ arm_take: () => null }, { recordSource: spec, recordStopAfter: 4, recordThresholdDb: -30 });
    await t.useRecord.getState().arm();
    expect(t.useRecord.getState().phase).toBe("opening");
    const args = t.host.calls.find((c) => c.cmd === "arm_take")!.args;
    expect(args.source).toEqual(spec);
    expect(args.options).toMatchObject({ startOnSound: true, stopAfter: 4, keepGoing: false, thresholdDb: -30 });
    expect(typeof (args.options as { utcOffset: number }).utcOffset).toBe("number");
  });

  it("opens the panel instead when nothing is chosen to record", async () => {
    const t = await load({ arm_take: () => null });
    await t.useRecord.getState().arm();
    expect(t.useRecord.getState().open).toBe(true);
    expect(t.host.names()).not.toContain("arm_take");
  });

  it("arms again only for a different source while armed", async () => {
    const t = await load({ arm_take: () => null }, { recordSource: spec });
    t.useRecord.setState({ phase: "armed" });
    t.useRecord.getState().setSource({ kind: "input", device: "Built-in Microphone", channels: [] });
    t.useRecord.getState().setSource({ kind: "system" });
    await flush();
    expect(t.host.calls.filter((c) => c.cmd === "arm_take").map((c) => c.args.source)).toEqual([{ kind: "system" }]);
  });

  it("sends only the last of option changes made close together", async () => {
    vi.useFakeTimers();
    const t = await load({}, { recordSource: spec });
    t.useRecord.setState({ phase: "armed" });
    const r = t.useRecord.getState();
    r.optionsChanged({ recordKeepGoing: true });
    r.setThresholdDb(-70);
    vi.advanceTimersByTime(10);
    r.optionsChanged({ recordStopAfter: null });
    vi.advanceTimersByTime(30);
    const sent = t.host.calls.filter((c) => c.cmd === "set_take_options");
    expect(sent).toHaveLength(1);
    expect(sent[0].args.options).toMatchObject({ keepGoing: true, stopAfter: null, thresholdDb: -60 });
    vi.useRealTimers();
  });
});

describe("the record key", () => {
  it("opens the panel first, then arms, records now and stops", async () => {
    const t = await load({ arm_take: () => null }, { recordSource: { kind: "system" } });
    t.recordAction(false);
    expect(t.useRecord.getState().open).toBe(true);
    expect(t.host.names()).not.toContain("arm_take");
    for (const [phase, command] of [
      ["idle", "arm_take"],
      ["armed", "record_take_now"],
      ["recording", "stop_take"],
    ] as const) {
      t.useRecord.setState({ phase });
      t.recordAction(false);
      await flush();
      expect(t.host.names().at(-1), phase).toBe(command);
    }
    t.useRecord.setState({ phase: "opening" });
    const before = t.host.calls.length;
    t.recordAction(false);
    expect(t.host.calls.length).toBe(before);
  });

  it("from the shortcut opens the strip of the mini player and arms at once", async () => {
    const t = await load({ arm_take: () => null }, { recordSource: { kind: "system" } });
    t.useView.setState({ mini: true });
    t.recordAction(true);
    await flush();
    expect(t.useRecord.getState()).toMatchObject({ miniOpen: true, open: false });
    expect(t.host.names()).toContain("arm_take");
  });
});

describe("a capture notice", () => {
  it("offers the settings page a notice names", async () => {
    const t = await load({ open_privacy_settings: () => null });
    t.useRecord.getState().onNotice({ message: "No microphone access", tone: "error", settings: "microphone" });
    const shown = t.useToasts.getState().toasts[0];
    expect(shown.action?.label).toBe("Open settings");
    t.runToastAction(shown);
    await flush();
    expect(t.host.calls.at(-1)).toEqual({ cmd: "open_privacy_settings", args: { what: "microphone" } });
  });
});

afterEach(() => vi.useRealTimers());
