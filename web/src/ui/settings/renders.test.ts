import { describe, expect, it, vi } from "vitest";
import { programResult } from "../../test/contract";
import { clearButtonText, clearedToast, confirmTexts, sizeText, usageHint, type ClearedRenders, type RendersUsage } from "./renders";

vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
});

const usage = (all: [number, number], week: [number, number], month: [number, number], scratch: [number, number] = [0, 0]): RendersUsage => {
  const set = ([files, bytes]: [number, number]) => ({ files, bytes });
  return { path: "/r", all: set(all), olderThanWeek: set(week), olderThanMonth: set(month), scratch: set(scratch) };
};

describe("render sizes and counts", () => {
  it.each([
    [0, "0 bytes"],
    [999, "999 bytes"],
    [1000, "1.0 KB"],
    [9_949, "9.9 KB"],
    [9_950, "10 KB"],
    [12_000_000, "12 MB"],
    [999_499, "999 KB"],
    [999_600, "1.0 MB"],
    [3_400_000_000, "3.4 GB"],
    [2_500_000_000_000_000, "2500 TB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it.each([
    [null, "Adding up…"],
    [usage([0, 0], [0, 0], [0, 0]), "Empty"],
    [usage([0, 0], [0, 0], [0, 0], [2, 4_000]), "Empty, plus 4.0 KB made ahead of time"],
    [usage([1, 500], [0, 0], [0, 0]), "500 bytes in 1 file"],
    [usage([1_234, 12_000_000], [0, 0], [0, 0], [1, 500]), "12 MB in 1,234 files, plus 500 bytes made ahead of time"],
  ])("usage %#", (u, text) => {
    expect(usageHint(u)).toBe(text);
  });

  it("names the chosen set on the button, or nothing to clear", () => {
    const u = usage([3, 3000], [1, 1000], [0, 0]);
    expect([clearButtonText(u, "month", false), clearButtonText(u, "week", false), clearButtonText(u, "all", false), clearButtonText(u, "all", true), clearButtonText(null, "all", false)]).toEqual([
      "Nothing to clear",
      "Clear 1.0 KB…",
      "Clear 3.0 KB…",
      "Clearing…",
      "Nothing to clear",
    ]);
    expect(confirmTexts({ files: 1, bytes: 1000 }, "week")).toEqual({
      title: "Move 1 render to the Trash?",
      body: "That's 1.0 KB of renders older than a week. A DAW project that uses one of them will show it as missing until you put it back from the Trash.",
    });
    expect(confirmTexts({ files: 2, bytes: 2000 }, "all").title).toBe("Move 2 renders to the Trash?");
  });

  it.each([
    [0, "Moved 3 renders (3.0 KB) to the Trash", "info"],
    [1, "Moved 3 renders (3.0 KB) to the Trash. 1 render was in use and stayed", "error"],
    [2, "Moved 3 renders (3.0 KB) to the Trash. 2 renders were in use and stayed", "error"],
  ])("after clearing with %d in use", (failed, message, tone) => {
    expect(clearedToast({ cleared: { files: 3, bytes: 3000 }, failed, usage: usage([0, 0], [0, 0], [0, 0]) })).toEqual({ message, tone });
  });
});

describe("clearing renders", () => {
  it("asks, clears the chosen age, forgets the drag renders and shows the usage the program returns", async () => {
    vi.resetModules();
    const fake = await import("../../test/fakeHost");
    fake.installStorage();
    const host = fake.installFakeHost({ renders_usage: () => programResult("renders_usage"), clear_renders: () => programResult("clear_renders") });
    const { askToClearRenders, loadRendersUsage } = await import("./renders");
    const { useConfirm } = await import("../../stores/dialogs");
    const { useToasts } = await import("../../stores/toasts");
    const drag = await import("../../stores/drag");
    const forget = vi.spyOn(drag, "forgetRenderCache");

    const shown = (await loadRendersUsage())!;
    expect(usageHint(shown)).toBe("3.0 KB in 3 files, plus 500 bytes made ahead of time");
    const busy: boolean[] = [];
    let after: RendersUsage | null = null;
    askToClearRenders(shown, "week", (b) => busy.push(b), (u) => (after = u));
    const ask = useConfirm.getState().request!;
    expect([ask.title, ask.confirm, ask.danger]).toEqual(["Move 1 render to the Trash?", "Move to Trash", true]);
    expect(host.names()).toEqual(["renders_usage"]);

    ask.onConfirm();
    await vi.waitFor(() => expect(busy).toEqual([true, false]));
    expect(host.calls.at(-1)).toEqual({ cmd: "clear_renders", args: { olderThanDays: 7 } });
    const answer = programResult<ClearedRenders>("clear_renders");
    expect(after).toEqual(answer.usage);
    expect(forget).toHaveBeenCalled();
    expect(useToasts.getState().toasts.map((t) => [t.message, t.tone])).toEqual([["Moved 1 render (1.0 KB) to the Trash", "info"]]);
  });

  it("keeps the shown usage and says why when the program refuses", async () => {
    vi.resetModules();
    const fake = await import("../../test/fakeHost");
    fake.installStorage();
    fake.installFakeHost({
      clear_renders: () => {
        throw "Couldn't move the renders to the Trash: no Trash here";
      },
    });
    const { askToClearRenders } = await import("./renders");
    const { useConfirm } = await import("../../stores/dialogs");
    const { useToasts } = await import("../../stores/toasts");
    const busy: boolean[] = [];
    const done = vi.fn();
    askToClearRenders(usage([2, 2000], [0, 0], [0, 0]), "all", (b) => busy.push(b), done);
    useConfirm.getState().request!.onConfirm();
    await vi.waitFor(() => expect(busy).toEqual([true, false]));
    expect(done).not.toHaveBeenCalled();
    expect(useToasts.getState().toasts.map((t) => t.message)).toEqual(["Couldn't move the renders to the Trash: no Trash here"]);
  });
});
