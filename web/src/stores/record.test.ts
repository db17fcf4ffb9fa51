import { afterEach, describe, expect, it, vi } from "vitest";
import { programEvent, programHandlers, programResult } from "../test/contract";
import type { Handler } from "../test/fakeHost";
import { sample } from "../test/fakeHost";

const TAKES_SOURCE = programResult<{ sourceId: number }>("list_takes").sourceId;
const take = (id: number, added: number, fields: Record<string, unknown> = {}) => sample(id, { sourceId: TAKES_SOURCE, added, name: `Mic ${id}`, ...fields });

async function load(handlers: Record<string, Handler> = {}, prefs: Record<string, unknown> = {}) {
  vi.resetModules();
  const fake = await import("../test/fakeHost");
  fake.installStorage({ "vesk-prefs": { state: prefs, version: 0 } });
  const host = fake.installFakeHost({
    ...programHandlers("list_takes", "record_sources", "record_settings", "get_sample", "get_samples", "list_sources", "list_collections", "library_stats", "list_dirs"),
    query_samples: () => ({ total: 0, offset: 0, rows: [] }),
    get_facets: () => programResult("get_facets"),
    stop_take: () => null,
    record_take_now: () => null,
    set_take_options: () => null,
    stop: () => null,
    ...handlers,
  });
  const store = await import("./record");
  const history = await import("./levelHistory");
  const { useToasts, runToastAction } = await import("./toasts");
  const { useView } = await import("./view");
  const { usePlayer } = await import("./player");
  const messages = () => useToasts.getState().toasts.map((t) => t.message);
  return { host, ...store, ...history, useToasts, runToastAction, useView, usePlayer, messages };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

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

describe("the takes", () => {
  it("lists newest first and keeps a take saved in this run that the listing no longer has", async () => {
    const listed = [take(3, 100), take(5, 200), take(4, 200)];
    const t = await load({ list_takes: () => ({ sourceId: TAKES_SOURCE, rows: listed, bytes: 10 }), save_take: () => ({ ...take(3, 100), sourceId: 2 }) });
    await t.useRecord.getState().loadTakes();
    expect(t.useRecord.getState().takes.map((x) => x.id)).toEqual([5, 4, 3]);
    await t.useRecord.getState().save(3);
    expect(t.messages()).toContain("Saved \u201cMic 3\u201d to Recordings");
    listed.splice(0, 1);
    await t.useRecord.getState().loadTakes();
    const s = t.useRecord.getState();
    expect(s.takes.map((x) => x.id)).toEqual([5, 4, 3]);
    expect(t.isUnsaved(s.takes[2])).toBe(false);
  });

  it("moves a take to the Trash after the undo window, and not at all when undone", async () => {
    vi.useFakeTimers();
    const rows = [take(1, 1), take(2, 2)];
    const t = await load({ list_takes: () => ({ sourceId: TAKES_SOURCE, rows, bytes: 0 }), trash_takes: () => 1 });
    await t.useRecord.getState().loadTakes();
    t.useRecord.getState().remove([1]);
    expect(t.useRecord.getState().deleting).toEqual([1]);
    expect(t.messages()).toEqual(["Moved \u201cMic 1\u201d to the Trash"]);
    // A reload while the take waits keeps it, so that the undo finds it.
    await t.useRecord.getState().loadTakes();
    t.runToastAction(t.useToasts.getState().toasts[0]);
    vi.advanceTimersByTime(20_000);
    await flush();
    expect(t.host.names()).not.toContain("trash_takes");
    expect(t.useRecord.getState().takes.map((x) => x.id)).toEqual([2, 1]);

    t.useRecord.getState().remove([2]);
    vi.advanceTimersByTime(9_999);
    expect(t.host.names()).not.toContain("trash_takes");
    rows.splice(1, 1);
    vi.advanceTimersByTime(1);
    await flush();
    expect(t.host.calls.filter((c) => c.cmd === "trash_takes").map((c) => c.args.ids)).toEqual([[2]]);
    expect(t.useRecord.getState()).toMatchObject({ deleting: [] });
    expect(t.useRecord.getState().takes.map((x) => x.id)).toEqual([1]);
    vi.useRealTimers();
  });

  it("brings takes back when the Trash refuses them", async () => {
    vi.useFakeTimers();
    const t = await load({
      list_takes: () => ({ sourceId: TAKES_SOURCE, rows: [take(1, 1), take(2, 2)], bytes: 0 }),
      trash_takes: () => {
        throw "Couldn't reach the Trash";
      },
    });
    await t.useRecord.getState().loadTakes();
    t.useRecord.getState().remove([1, 2]);
    expect(t.messages()).toEqual(["Moved 2 takes to the Trash"]);
    vi.advanceTimersByTime(10_000);
    await flush();
    expect(t.useRecord.getState().deleting).toEqual([]);
    expect(t.useRecord.getState().takes.map((x) => x.id)).toEqual([2, 1]);
    expect(t.messages()).toContain("Couldn't reach the Trash");
    vi.useRealTimers();
  });

  it("puts a landed take first and saves every unsaved one with one message", async () => {
    const landed = programEvent<{ id: number }>("take-landed");
    const t = await load({
      list_takes: () => ({ sourceId: TAKES_SOURCE, rows: [take(1, 1), take(2, 2, { sourceId: 2 })], bytes: 0 }),
      get_sample: () => take(landed.id, 9),
      save_take: (a) => take(a.id as number, 1, { sourceId: 2 }),
    });
    await t.useRecord.getState().loadTakes();
    await t.useRecord.getState().onLanded(landed);
    expect(t.useRecord.getState()).toMatchObject({ landed: landed.id });
    expect(t.useRecord.getState().takes[0].id).toBe(landed.id);
    await t.useRecord.getState().saveAll();
    expect(t.host.calls.filter((c) => c.cmd === "save_take").map((c) => c.args.id)).toEqual([landed.id, 1]);
    expect(t.messages()).toEqual(["Saved 2 takes to Recordings"]);
  });

  it("renames through the library and shows the program's refusal", async () => {
    const t = await load({
      list_takes: () => ({ sourceId: TAKES_SOURCE, rows: [take(1, 1)], bytes: 0 }),
      rename_samples: (a) => [{ id: 1, error: (a.renames as { name: string }[])[0].name === "bad" ? "That name is taken" : null }],
      get_samples: () => [take(1, 1, { name: "Vocal" })],
    });
    await t.useRecord.getState().loadTakes();
    await t.useRecord.getState().rename(1, "  Mic 1 ");
    expect(t.host.names()).not.toContain("rename_samples");
    await t.useRecord.getState().rename(1, "bad");
    expect(t.messages()).toEqual(["Couldn't rename: That name is taken"]);
    await t.useRecord.getState().rename(1, " Vocal ");
    expect(t.host.calls.filter((c) => c.cmd === "rename_samples").at(-1)!.args.renames).toEqual([{ id: 1, name: "Vocal" }]);
    expect(t.useRecord.getState().takes[0].name).toBe("Vocal");
  });

  it("says how many takes went to the Trash when clearing", async () => {
    const t = await load({ clear_unsaved_takes: () => programResult("clear_unsaved_takes") });
    await t.useRecord.getState().clearUnsaved();
    expect(t.messages()).toEqual(["Moved 1 take to the Trash"]);
    expect(t.host.names().at(-1)).toBe("list_takes");
  });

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
