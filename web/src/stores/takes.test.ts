import { afterEach, describe, expect, it, vi } from "vitest";
import { programEvent, programResult } from "../test/contract";
import { sample } from "../test/fakeHost";
import { flush, loadRecordStores as load } from "../test/recordStores";

const TAKES_SOURCE = programResult<{ sourceId: number }>("list_takes").sourceId;
const take = (id: number, added: number, fields: Record<string, unknown> = {}) => sample(id, { sourceId: TAKES_SOURCE, added, name: `Mic ${id}`, ...fields });

describe("the takes", () => {
  it("lists newest first and keeps a take saved in this run that the listing no longer has", async () => {
    const listed = [take(3, 100), take(5, 200), take(4, 200)];
    const t = await load({ list_takes: () => ({ sourceId: TAKES_SOURCE, rows: listed, bytes: 10 }), save_take: () => ({ ...take(3, 100), sourceId: 2 }) });
    await t.useTakes.getState().loadTakes();
    expect(t.useTakes.getState().takes.map((x) => x.id)).toEqual([5, 4, 3]);
    await t.useTakes.getState().save(3);
    expect(t.messages()).toContain("Saved \u201cMic 3\u201d to Recordings");
    listed.splice(0, 1);
    await t.useTakes.getState().loadTakes();
    const s = t.useTakes.getState();
    expect(s.takes.map((x) => x.id)).toEqual([5, 4, 3]);
    expect(t.isUnsaved(s.takes[2])).toBe(false);
  });

  it("moves a take to the Trash after the undo window, and not at all when undone", async () => {
    vi.useFakeTimers();
    const rows = [take(1, 1), take(2, 2)];
    const t = await load({ list_takes: () => ({ sourceId: TAKES_SOURCE, rows, bytes: 0 }), trash_takes: () => 1 });
    await t.useTakes.getState().loadTakes();
    t.useTakes.getState().remove([1]);
    expect(t.useTakes.getState().deleting).toEqual([1]);
    expect(t.messages()).toEqual(["Moved \u201cMic 1\u201d to the Trash"]);
    // A reload while the take waits keeps it, so that the undo finds it.
    await t.useTakes.getState().loadTakes();
    t.runToastAction(t.useToasts.getState().toasts[0]);
    vi.advanceTimersByTime(20_000);
    await flush();
    expect(t.host.names()).not.toContain("trash_takes");
    expect(t.useTakes.getState().takes.map((x) => x.id)).toEqual([2, 1]);

    t.useTakes.getState().remove([2]);
    vi.advanceTimersByTime(9_999);
    expect(t.host.names()).not.toContain("trash_takes");
    rows.splice(1, 1);
    vi.advanceTimersByTime(1);
    await flush();
    expect(t.host.calls.filter((c) => c.cmd === "trash_takes").map((c) => c.args.ids)).toEqual([[2]]);
    expect(t.useTakes.getState()).toMatchObject({ deleting: [] });
    expect(t.useTakes.getState().takes.map((x) => x.id)).toEqual([1]);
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
    await t.useTakes.getState().loadTakes();
    t.useTakes.getState().remove([1, 2]);
    expect(t.messages()).toEqual(["Moved 2 takes to the Trash"]);
    vi.advanceTimersByTime(10_000);
    await flush();
    expect(t.useTakes.getState().deleting).toEqual([]);
    expect(t.useTakes.getState().takes.map((x) => x.id)).toEqual([2, 1]);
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
    await t.useTakes.getState().loadTakes();
    await t.useTakes.getState().onLanded(landed);
    expect(t.useTakes.getState()).toMatchObject({ landed: landed.id });
    expect(t.useTakes.getState().takes[0].id).toBe(landed.id);
    await t.useTakes.getState().saveAll();
    expect(t.host.calls.filter((c) => c.cmd === "save_take").map((c) => c.args.id)).toEqual([landed.id, 1]);
    expect(t.messages()).toEqual(["Saved 2 takes to Recordings"]);
  });

  it("renames through the library and shows the program's refusal", async () => {
    const t = await load({
      list_takes: () => ({ sourceId: TAKES_SOURCE, rows: [take(1, 1)], bytes: 0 }),
      rename_samples: (a) => [{ id: 1, error: (a.renames as { name: string }[])[0].name === "bad" ? "That name is taken" : null }],
      get_samples: () => [take(1, 1, { name: "Vocal" })],
    });
    await t.useTakes.getState().loadTakes();
    await t.useTakes.getState().rename(1, "  Mic 1 ");
    expect(t.host.names()).not.toContain("rename_samples");
    await t.useTakes.getState().rename(1, "bad");
    expect(t.messages()).toEqual(["Couldn't rename: That name is taken"]);
    await t.useTakes.getState().rename(1, " Vocal ");
    expect(t.host.calls.filter((c) => c.cmd === "rename_samples").at(-1)!.args.renames).toEqual([{ id: 1, name: "Vocal" }]);
    expect(t.useTakes.getState().takes[0].name).toBe("Vocal");
  });

  it("says how many takes went to the Trash when clearing", async () => {
    const t = await load({ clear_unsaved_takes: () => programResult("clear_unsaved_takes") });
    await t.useTakes.getState().clearUnsaved();
    expect(t.messages()).toEqual(["Moved 1 take to the Trash"]);
    expect(t.host.names().at(-1)).toBe("list_takes");
  });
});

afterEach(() => vi.useRealTimers());
