import { describe, expect, it } from "vitest";
import { halfAndDouble, parseTempo } from "./sampleMenus";

describe("the tempo prompt", () => {
  it.each([
    ["124", 124],
    ["123,5 BPM", 123.5],
    ["  98.25bpm ", 98.25],
    ["20", 20],
    ["999", 999],
    ["15", null],
    ["1000", null],
    ["fast", null],
    ["", null],
    ["12e1", null],
  ])("reads %j as %s", (text, bpm) => expect(parseTempo(text)).toBe(bpm));

  it("halves and doubles exactly", () => expect(halfAndDouble(123)).toEqual({ half: 61.5, double: 246 }));
});

describe("the key and tempo menus", () => {
  async function load() {
    const { vi } = await import("vitest");
    vi.resetModules();
    const fake = await import("../test/fakeHost");
    fake.installStorage();
    const host = fake.installFakeHost({
      set_sample_values: (a) => (a.ids as number[]).map((id) => fake.sample(id, { bpm: 61.5 })),
      query_samples: () => ({ total: 0, offset: 0, rows: [] }),
      get_facets: () => ({}),
    });
    const menus = await import("./sampleMenus");
    const { useToasts } = await import("../stores/toasts");
    const { usePrompt } = await import("../stores/dialogs");
    return { host, menus, fake, useToasts, usePrompt };
  }
  type Entry = { label: string; disabled?: boolean; checked?: boolean; onSelect?: () => void; submenu?: unknown[] };
  const find = (items: unknown[], label: string) => items.find((i) => typeof i === "object" && (i as Entry).label === label) as Entry;
  const flush = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };

  it("offers half and double of one row's tempo and sends exactly that", async () => {
    const { host, menus, fake } = await load();
    const row = fake.sample(7, { bpm: 123, bpmSource: "name" }) as never;
    const items = menus.tempoMenu([7], [row]);
    expect(find(items, menus.PRODUCT_FOUND).disabled).toBe(true);
    find(items, "Set to half (61.5)").onSelect!();
    await flush();
    expect(host.calls.find((c) => c.cmd === "set_sample_values")!.args).toEqual({ ids: [7], tempo: { to: "bpm", bpm: 61.5 }, key: null });
  });

  it("reports a change to several samples and refuses a tempo out of range", async () => {
    const { host, menus, useToasts, usePrompt } = await load();
    const items = menus.tempoMenu([1, 2, 3], null);
    expect(find(items, menus.PRODUCT_FOUND).disabled).toBe(false);
    menus.askTempo([1, 2, 3], null);
    expect(usePrompt.getState().request!.title).toBe("Tempo for 3 samples");
    usePrompt.getState().request!.onSubmit("15");
    expect(useToasts.getState().toasts.at(-1)!.message).toBe("Enter a tempo between 20 and 999 BPM");
    expect(host.calls.some((c) => c.cmd === "set_sample_values")).toBe(false);
    usePrompt.getState().request!.onSubmit("123,5 BPM");
    await flush();
    expect(host.calls.find((c) => c.cmd === "set_sample_values")!.args.tempo).toEqual({ to: "bpm", bpm: 123.5 });
    expect(useToasts.getState().toasts.at(-1)!.message).toBe("Updated 3 samples");
  });

  it("checks a row's own key and sends root notes as mode 2", async () => {
    const { host, menus, fake } = await load();
    const row = fake.sample(4, { keyPc: 9, keyMode: 1, key: "Am", keySource: "user" }) as never;
    const items = menus.keyMenu([4], [row]);
    const minor = find(items, "Minor").submenu as Entry[];
    expect(minor.filter((e) => e.checked).map((e) => e.label)).toEqual(["Am"]);
    expect(find(items, menus.PRODUCT_FOUND).disabled).toBe(false);
    (find(items, "Root note").submenu as Entry[])[4].onSelect!();
    await flush();
    expect(host.calls.find((c) => c.cmd === "set_sample_values")!.args.key).toEqual({ to: "key", pc: 4, mode: 2 });
  });
});
