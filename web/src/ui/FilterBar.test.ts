import { describe, expect, it, vi } from "vitest";
import type { MenuEntry, MenuItem } from "../stores/menu";

async function load() {
  vi.resetModules();
  const fake = await import("../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost({ query_samples: () => ({ total: 0, offset: 0, rows: [] }), get_facets: () => ({}) });
  const { useBrowser } = await import("../stores/browser");
  const { useToasts } = await import("../stores/toasts");
  const bar = await import("./FilterBar");
  return { host, useBrowser, useToasts, ...bar };
}

const entries = (items: MenuItem[]) => items.filter((i): i is MenuEntry => typeof i === "object" && !("heading" in i));
const entry = (items: MenuItem[], label: string) => entries(items).find((e) => e.label === label)!;

describe("the filter bar's actions", () => {
  it("clears filters and categories but not the text, and Undo brings them back", async () => {
    const { useBrowser, useToasts, clearFilters } = await load();
    const b = useBrowser.getState;
    b().setText("dusty");
    b().toggleCategory("Kick", false);
    b().toggleCategory("Snare", true);
    b().setFilters({ bpmMin: 120, tags: ["lofi"] });
    clearFilters();
    expect([b().categories, b().filters.bpmMin, b().filters.tags, b().text]).toEqual([[], null, [], "dusty"]);
    const t = useToasts.getState().toasts.at(-1)!;
    expect([t.message, t.tone, t.action?.label]).toEqual(["Filters cleared", "info", "Undo"]);
    t.action!.run();
    expect([b().categories, b().filters.bpmMin, b().filters.tags, b().text]).toEqual([["Kick", "Snare"], 120, ["lofi"], "dusty"]);
  });

  it("combines categories only with a modifier", async () => {
    const { useBrowser } = await load();
    const b = useBrowser.getState;
    b().toggleCategory("Kick", true);
    b().toggleCategory("Snare", true);
    expect(b().categories).toEqual(["Kick", "Snare"]);
    b().toggleCategory("Snare", false);
    expect(b().categories).toEqual(["Snare"]);
    b().toggleCategory("Snare", false);
    expect(b().categories).toEqual([]);
  });

  it("builds the sort menu from the current order", async () => {
    const { useBrowser, sortMenu } = await load();
    const b = useBrowser.getState;
    let menu = sortMenu();
    expect(entry(menu, "Fit to the key (filter by a key first)").disabled).toBe(true);
    expect(menu.filter((i) => typeof i === "object" && "heading" in i).map((h) => (h as { label: string }).label)).toEqual([
      "Sound",
      "File",
      "Your library",
    ]);
    expect(entries(menu).at(-1)!.label).toBe("Shuffled");
    entry(menu, "Date created").onSelect!();
    expect([b().sort, b().desc]).toEqual(["created", true]);
    menu = sortMenu();
    expect(entries(menu).slice(-2).map((e) => [e.label, e.checked])).toEqual([
      ["Oldest first", false],
      ["Newest first", true],
    ]);
    entry(menu, "Oldest first").onSelect!();
    entry(sortMenu(), "Date created").onSelect!();
    expect([b().sort, b().desc]).toEqual(["created", false]);
    b().setFilters({ key: { pc: 9, mode: 1, compatible: true } });
    expect(entry(sortMenu(), "Fit to the key").disabled).toBe(false);
    const seed = b().seed;
    entry(sortMenu(), "Shuffled").onSelect!();
    expect(b().sort).toBe("random");
    expect(b().seed).not.toBe(seed);
  });

  it("counts results in words", async () => {
    const { resultCountText } = await load();
    expect([resultCountText(1), resultCountText(0), resultCountText(12345)]).toEqual(["1 result", "0 results", "12,345 results"]);
  });
});
