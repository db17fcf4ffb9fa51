import { describe, expect, it, vi } from "vitest";

// The record controls read the window when they load; a stand-in is enough here.
vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
});
import { programResult } from "../../test/contract";
import { sample } from "../../test/fakeHost";
import type { CaptureSources, TakeStatus } from "../../api/types";
import type { Phase } from "../../stores/record";
import { meterTexts, parseThreshold, sizeText, sourceDetail, sourceName, systemChoiceHint, takeTime } from "./texts";

const sources = programResult<CaptureSources>("record_sources");

describe("the record panel's words", () => {
  it("names and describes each kind of source", () => {
    const cases: [unknown, string, string][] = [
      [null, "Choose what to record", ""],
      [{ kind: "input", device: "Built-in Microphone", channels: [] }, "Built-in Microphone", "Stereo · 48 kHz"],
      [{ kind: "input", device: "Interface", channels: [] }, "Interface", "In 1+2 · 44.1 kHz"],
      [{ kind: "input", device: "Interface", channels: [3] }, "Interface", "In 4 · 44.1 kHz"],
      [{ kind: "input", device: "Unplugged", channels: [] }, "Unplugged", "Not connected"],
      [{ kind: "input", device: "", channels: [] }, "Default input", "Not connected"],
      [{ kind: "app", pid: 4242, name: "Player" }, "Player", "Playing now"],
      [{ kind: "app", pid: 1, name: "Gone" }, "Gone", "Not open"],
      [{ kind: "system" }, "Everything you hear", "Everything, Brimloft Rururazer's sounds too"],
    ];
    for (const [spec, name, detail] of cases) {
      expect(sourceName(spec as never), JSON.stringify(spec)).toBe(name);
      expect(sourceDetail(spec as never, sources), JSON.stringify(spec)).toBe(detail);
    }
    expect(sourceDetail({ kind: "system" }, { ...sources, systemIncludesVesk: false })).toBe("Everything except Brimloft Rururazer");
  });

  it("says in the chooser whether everything you hear holds the program's own sound", () => {
    // The chooser and the source button agree on each kind of system.
    const cases: [CaptureSources, string, string][] = [
      [{ ...sources, systemIncludesVesk: true }, "Everything, Brimloft Rururazer's sounds too", "Everything, Brimloft Rururazer's sounds too"],
      [{ ...sources, systemIncludesVesk: false }, "Whatever the computer plays, except Brimloft Rururazer", "Everything except Brimloft Rururazer"],
    ];
    for (const [system, chooser, button] of cases) {
      expect(systemChoiceHint(system)).toBe(chooser);
      expect(sourceDetail({ kind: "system" }, system)).toBe(button);
    }
  });

  it("reads a typed threshold", () => {
    const cases: [string, number | null | undefined][] = [
      ["12", -12],
      ["-70", -70],
      ["\u221218", -18],
      [" 7,5 ", -7.5],
      ["AUTO", null],
      ["", null],
      ["loud", undefined],
    ];
    for (const [text, want] of cases) expect(parseThreshold(text), text).toBe(want);
  });

  it("writes times and sizes", () => {
    expect([0, 7.36, 65.05, 899.99].map(takeTime)).toEqual(["0:00.0", "0:07.3", "1:05.0", "14:59.9"]);
    expect([999, 1000, 12_345, 4_500_000, 2e9].map(sizeText)).toEqual(["999 bytes", "1.0 KB", "12 KB", "4.5 MB", "2.0 GB"]);
  });

  it("tells the meter's state in its corners", () => {
    const st = (f: Partial<TakeStatus>) => ({ state: "recording", seconds: 3, silentFor: 0, clipped: false, takes: 0, nothingYet: false, ...f }) as TakeStatus;
    const o = { startOnSound: true, stopAfter: 2, keepGoing: false, compact: false };
    const cases: [Phase, TakeStatus | null, Partial<typeof o>, Partial<ReturnType<typeof meterTexts>>][] = [
      ["idle", null, {}, { topLeft: "R arms · a take starts on the first sound", bottomLeft: null }],
      ["idle", null, { startOnSound: false }, { topLeft: "R records" }],
      ["idle", null, { compact: true }, { topLeft: "Ready" }],
      ["opening", null, {}, { topLeft: "Opening…" }],
      ["armed", st({ state: "armed", nothingYet: true }), {}, { topLeft: "Waiting for sound", bottomLeft: "Nothing is coming through yet. Some apps block recording." }],
      ["recording", st({ silentFor: 0.5 }), {}, { topLeft: "0:03.0", bottomLeft: "Stopping in 1.5 s" }],
      ["recording", st({ silentFor: 3 }), {}, { bottomLeft: "Stopping in 0.0 s" }],
      ["recording", st({ silentFor: 0.2 }), {}, { bottomLeft: null }],
      ["recording", st({ seconds: 840, clipped: true }), {}, { late: true, topRight: "CLIP", bottomLeft: "Takes stop at 15:00" }],
      ["armed", st({ state: "armed", takes: 3 }), { keepGoing: true }, { topRight: "3 kept" }],
      ["armed", st({ state: "armed", takes: 3 }), {}, { topRight: null }],
    ];
    for (const [phase, status, opts, want] of cases) expect(meterTexts(phase, status, { ...o, ...opts }), `${phase} ${JSON.stringify(status)}`).toMatchObject(want);
  });
});

describe("the takes list's keys", () => {
  async function list() {
    vi.resetModules();
    const fake = await import("../../test/fakeHost");
    fake.installStorage({ "vesk-prefs": { state: { autoplay: false }, version: 0 } });
    const host = fake.installFakeHost({ play: () => null, stop: () => null, save_take: (a) => sample(a.id as number, { sourceId: 2 }) });
    const { useTakes } = await import("../../stores/takes");
    const { takesListKey } = await import("./takeKeys");
    const takes = [1, 2, 3].map((id) => sample(id, { sourceId: 9 }));
    useTakes.setState({ takes, takesSourceId: 9 });
    const shown = () => useTakes.getState().takes.filter((t) => !useTakes.getState().deleting.includes(t.id));
    const key = (k: string, mods: Partial<KeyboardEvent> = {}) => takesListKey({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods }, shown());
    return { host, useTakes, key };
  }

  it("walks, saves and trashes the selected take", async () => {
    const t = await list();
    t.key("ArrowUp");
    expect(t.useTakes.getState().selectedId).toBe(1);
    t.key("ArrowUp");
    expect(t.useTakes.getState().selectedId).toBe(1);
    t.key("ArrowDown");
    t.key("ArrowDown");
    t.key("ArrowDown");
    expect(t.useTakes.getState().selectedId).toBe(3);
    // Deleting the last take selects the new last one, without playing it.
    t.key("Delete");
    expect(t.useTakes.getState().deleting).toEqual([3]);
    expect(t.useTakes.getState().selectedId).toBe(2);
    t.key("s", { ctrlKey: true });
    t.key("F2");
    expect(t.useTakes.getState().renaming).toBe(2);
    await Promise.resolve();
    expect(t.host.calls.filter((c) => c.cmd === "save_take").map((c) => c.args.id)).toEqual([2]);
    expect(t.host.names()).not.toContain("play");
  });
});

describe("quitting with unsaved takes", () => {
  it("asks, and quits with or without moving them to the Trash", async () => {
    vi.resetModules();
    const fake = await import("../../test/fakeHost");
    const host = fake.installFakeHost({ quit_app: () => null });
    const { askQuit } = await import("./quitConfirm");
    const { useConfirm } = await import("../../stores/dialogs");
    askQuit(1);
    expect(useConfirm.getState().request?.title).toBe("Move 1 unsaved take to the Trash?");
    askQuit(3);
    const r = useConfirm.getState().request!;
    expect(r).toMatchObject({ title: "Move 3 unsaved takes to the Trash?", confirm: "Move to Trash and quit", danger: true, alternative: { label: "Keep them and quit" } });
    expect(host.calls).toEqual([]);
    r.onConfirm();
    r.alternative!.onSelect();
    await Promise.resolve();
    expect(host.calls.map((c) => c.args)).toEqual([{ trashTakes: true }, { trashTakes: false }]);
  });
});

describe("the menu of what to record", () => {
  async function menu(prefs: Record<string, unknown>) {
    vi.resetModules();
    const fake = await import("../../test/fakeHost");
    fake.installStorage({ "vesk-prefs": { state: prefs, version: 0 } });
    const { sourceMenu } = await import("./sourceMenu");
    const chosen: unknown[] = [];
    const state = { hiddenOpen: null as boolean | null };
    const build = () => sourceMenu(null, sources, state, (s) => chosen.push(s));
    const labels = (items: ReturnType<typeof build>) => items.map((i) => (i === "separator" ? "—" : i.label));
    return { build, chosen, state, labels };
  }

  it("offers pairs and single channels of a larger interface", async () => {
    const m = await menu({ recordSource: { kind: "input", device: "Interface", channels: [] } });
    const items = m.build();
    expect(m.labels(items)).toEqual(["Inputs", "Built-in Microphone", "Interface", "—", "Apps", "Player", "—", "Everything you hear", "—", "Look again"]);
    const iface = items[2] as { checked: boolean; submenu: ReturnType<typeof m.build> };
    expect(iface.checked).toBe(true);
    expect(m.labels(iface.submenu)).toEqual(["Stereo", "In 1+2", "In 3+4", "—", "Mono", "In 1", "In 2", "In 3", "In 4"]);
    // No channels chosen counts as the first pair.
    expect(iface.submenu.map((i) => (i !== "separator" && "checked" in i ? i.checked : null))).toEqual([null, true, false, null, null, false, false, false, false]);
    (iface.submenu[2] as { onSelect: () => void }).onSelect();
    expect(m.chosen).toEqual([{ kind: "input", device: "Interface", channels: [2, 3] }]);
  });

  it("gathers hidden apps, opened when the chosen app is among them", async () => {
    const m = await menu({ recordHiddenApps: ["Player"], recordSource: { kind: "app", pid: 4242, name: "Player" } });
    const items = m.build();
    const at = m.labels(items).indexOf("Hidden");
    expect(items[at]).toMatchObject({ hint: "1", expanded: true });
    expect(items[at + 1]).toMatchObject({ label: "Player", muted: true, checked: true, aside: { label: "Show Player again" } });
    (items[at] as { onSelect: () => void }).onSelect();
    expect(m.labels(m.build())).not.toContain("Player");
  });
});

describe("the menu of what to record, while it is open", () => {
  const player = sources.apps[0];
  const quiet = { ...sources, apps: [] };

  it("follows apps that start and stop playing without a press on Look again", async () => {
    vi.useFakeTimers();
    try {
      vi.resetModules();
      const fake = await import("../../test/fakeHost");
      fake.installStorage();
      let answer: CaptureSources = quiet;
      let up = true;
      const host = fake.installFakeHost({
        record_sources: () => {
          if (!up) throw "The sound server went away";
          return answer;
        },
        list_takes: () => programResult("list_takes"),
      });
      const { useRecord } = await import("../../stores/record");
      const { SOURCES_EVERY_MS } = await import("../../stores/captureSources");
      const { useMenu } = await import("../../stores/menu");
      const { useToasts } = await import("../../stores/toasts");
      const { openSourceMenu } = await import("./RecordControls");
      const asked = () => host.names().filter((n) => n === "record_sources").length;
      const labels = () => (useMenu.getState().menu?.items ?? []).map((i) => (i === "separator" ? "—" : i.label));

      useRecord.getState().setOpen(true);
      const button = { getBoundingClientRect: () => ({ left: 0, right: 200, bottom: 40, width: 200 }) } as HTMLElement;
      openSourceMenu(button, "app");
      await vi.advanceTimersByTimeAsync(0);
      expect(labels()).toEqual(["Apps", "No apps are playing sound", "—", "Look again"]);
      const shown = useMenu.getState().menu!.items;

      // An answer like the last one leaves the open menu as it is.
      await vi.advanceTimersByTimeAsync(SOURCES_EVERY_MS);
      expect(useMenu.getState().menu!.items).toBe(shown);

      answer = sources;
      await vi.advanceTimersByTimeAsync(SOURCES_EVERY_MS);
      expect(labels()).toEqual(["Apps", player.name, "—", "Look again"]);

      // A look that fails says nothing every few seconds; the list stays as it was.
      up = false;
      await vi.advanceTimersByTimeAsync(SOURCES_EVERY_MS);
      expect(labels()).toContain(player.name);
      expect(useToasts.getState().toasts).toEqual([]);
      up = true;
      answer = quiet;
      await vi.advanceTimersByTimeAsync(SOURCES_EVERY_MS);
      expect(labels()).toContain("No apps are playing sound");

      // Closed, the panel stops looking.
      useMenu.getState().close();
      useRecord.getState().setOpen(false);
      const before = asked();
      await vi.advanceTimersByTimeAsync(SOURCES_EVERY_MS * 5);
      expect(asked()).toBe(before);
    } finally {
      vi.useRealTimers();
    }
  });
});
