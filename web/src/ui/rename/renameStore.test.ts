import { describe, expect, it, vi } from "vitest";
import { programResult } from "../../test/contract";
import { sample } from "../../test/fakeHost";

async function load(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  vi.resetModules();
  const fake = await import("../../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost({ get_samples: () => [], query_samples: () => ({ total: 0, offset: 0, rows: [] }), get_facets: () => ({}), ...handlers });
  const store = await import("./renameStore");
  const { useToasts } = await import("../../stores/toasts");
  const { useBrowser } = await import("../../stores/browser");
  return { host, ...store, useToasts, useBrowser };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("renaming", () => {
  it("sums up failures with the first error and offers an undo that puts the names back", async () => {
    const names: Record<number, string> = { 1: "a", 2: "b", 3: "c", 4: "d" };
    const t = await load({
      rename_samples: (args) =>
        (args.renames as { id: number; name: string }[]).map((r) => {
          if (r.id === 4) return { id: 4, from: "d", to: "d", error: "The file is in use" };
          const from = names[r.id];
          names[r.id] = r.name;
          return { id: r.id, from, to: r.name, error: null };
        }),
    });
    await t.renameMany([1, 2, 3, 4].map((id) => ({ id, name: `n${id}` })));
    const toasts = () => t.useToasts.getState().toasts.map((x) => x.message);
    expect(toasts()).toEqual(["Couldn't rename 1 file: The file is in use", "Renamed 3 files"]);
    const undo = t.useToasts.getState().toasts[1].action!;
    undo.run();
    await flush();
    expect(names).toEqual({ 1: "a", 2: "b", 3: "c", 4: "d" });
    expect(toasts()).toContain("Put back 3 names");
  });

  it("reads the program's answer", async () => {
    const t = await load({ rename_samples: () => programResult("rename_samples") });
    await t.renameMany([{ id: 7, name: "kick 2" }]);
    expect(t.useToasts.getState().toasts.map((x) => x.message)).toEqual(["Couldn't rename 1 file: The new name is empty", "Renamed 1 file"]);
  });

  it("opens for the rows in the list's order, unknown rows last", async () => {
    const t = await load({ query_ids: () => [3, 1] });
    await t.useRename.getState().open([sample(9), sample(1), sample(3)] as never);
    expect(t.useRename.getState().rows!.map((r) => r.id)).toEqual([3, 1, 9]);
  });
});
