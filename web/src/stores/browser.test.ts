import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sample, type FakeHost } from "../test/fakeHost";

// A library of `total` samples answering query_samples page by page.
function library(total: number, fields: (id: number) => Record<string, unknown> = () => ({})) {
  return (args: Record<string, unknown>) => {
    const r = args.request as { offset: number; limit: number };
    const rows = [];
    for (let i = r.offset; i < Math.min(total, r.offset + r.limit); i++) rows.push(sample(i + 1, fields(i + 1)));
    return { total, offset: r.offset, rows };
  };
}

async function load(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  vi.resetModules();
  const fake = await import("../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost(handlers);
  const { useBrowser } = await import("./browser");
  const { usePlayer } = await import("./player");
  const { useToasts } = await import("./toasts");
  const { usePrefs } = await import("./prefs");
  return { host, useBrowser, usePlayer, useToasts, usePrefs };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe("queries", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("typing sends one query 140 ms after the last key, facets 180 ms after that", async () => {
    const { host, useBrowser } = await load({ query_samples: library(3), get_facets: () => ({ n: 1 }) });
    for (const t of ["k", "ki", "kic", "kick"]) {
      useBrowser.getState().setText(t);
      vi.advanceTimersByTime(60);
    }
    expect(useBrowser.getState().text).toBe("kick");
    expect(host.names()).toEqual([]);
    vi.advanceTimersByTime(80);
    expect(host.names()).toEqual(["query_samples"]);
    expect((host.calls[0].args.request as { filters: { text: string } }).filters.text).toBe("kick");
    vi.advanceTimersByTime(179);
    expect(host.names()).toEqual(["query_samples"]);
    vi.advanceTimersByTime(1);
    expect(host.names()).toEqual(["query_samples", "get_facets"]);
    await flush();
    expect(useBrowser.getState().facets).toEqual({ n: 1 });
  });

  it("drops a page answered after the search changed", async () => {
    const answers: ((v: unknown) => void)[] = [];
    const { useBrowser } = await load({
      query_samples: () => new Promise((resolve) => answers.push(resolve)),
      get_facets: () => null,
    });
    useBrowser.getState().setView({ type: "all" });
    useBrowser.getState().setView({ type: "favorites" });
    answers[1]({ total: 1, offset: 0, rows: [sample(7)] });
    await flush();
    answers[0]({ total: 2, offset: 0, rows: [sample(1), sample(2)] });
    await flush();
    const s = useBrowser.getState();
    expect(s.total).toBe(1);
    expect(s.pages[0].rows.map((r) => r.id)).toEqual([7]);
  });

  it("sends the view's filters and order", async () => {
    const { host, useBrowser } = await load({ query_samples: library(0), get_facets: () => null });
    useBrowser.getState().setView({ type: "recent-added" });
    useBrowser.getState().setView({ type: "folder", sourceId: 4, dir: "Drums" });
    const [added, folder] = host.calls.map((c) => c.args.request as Record<string, unknown>);
    expect(added).toMatchObject({ sort: "added", desc: true, offset: 0, limit: 100, filters: { recent: "added", songsOnly: false, kind: null } });
    expect(folder).toMatchObject({ sort: "relevance", filters: { sourceId: 4, dir: "Drums" } });
  });

  it("switching to songs mode asks again for the list, its facets and the counts", async () => {
    const { host, useBrowser, usePrefs } = await load({ query_samples: library(3), get_facets: () => null, library_stats: () => ({ total: 3 }) });
    useBrowser.getState().setView({ type: "all" });
    await flush();
    const before = useBrowser.getState().queryKey;
    host.calls.length = 0;
    usePrefs.getState().set({ songsOnly: true });
    vi.advanceTimersByTime(180);
    expect(useBrowser.getState().queryKey).toBe(before + 1);
    expect(host.names()).toEqual(["query_samples", "library_stats", "get_facets"]);
    for (const c of host.calls.filter((c) => c.cmd !== "library_stats")) {
      const a = c.args as { request?: { filters: unknown }; filters?: unknown };
      expect((a.request?.filters ?? a.filters) as object).toMatchObject({ songsOnly: true });
    }
    expect(host.calls.find((c) => c.cmd === "library_stats")?.args).toEqual({ songsOnly: true });
    // Other preferences do not start a query.
    usePrefs.getState().set({ volume: 0.4 });
    expect(useBrowser.getState().queryKey).toBe(before + 1);
  });

  it("asks for MIDI files only where they are offered, and a sidebar view shows all samples again", async () => {
    const { host, useBrowser } = await load({ query_samples: library(0), get_facets: () => null });
    const b = useBrowser.getState;
    const sent = () => {
      const kinds = host.calls.map((c) => ((c.args.request as { filters: { kind: unknown } } | undefined)?.filters ?? (c.args.filters as { kind: unknown })).kind);
      host.calls.length = 0;
      return kinds;
    };
    const folder = { type: "folder", sourceId: 2, dir: "MIDI" } as const;
    b().setView(folder);
    b().setKind("midi");
    vi.advanceTimersByTime(180);
    expect(sent()).toEqual([null, "midi", "midi"]);
    b().setText("bass line");
    vi.advanceTimersByTime(140 + 180);
    expect(b().kind).toBe("midi");
    expect(sent()).toEqual(["midi", "midi"]);
    b().setView({ type: "favorites" });
    expect(b().kind).toBe("all");
    b().setView({ type: "all" }, "midi");
    expect(b().kind).toBe("midi");
    b().restoreFilters({ filters: b().filters, categories: [], kind: "all" });
    expect(b().kind).toBe("all");
    vi.advanceTimersByTime(180);
    expect(sent()).toEqual([null, "midi", null, null]);
  });

  it("toggles categories alone or combined", async () => {
    const { useBrowser } = await load({ query_samples: library(0), get_facets: () => null });
    const b = useBrowser.getState;
    b().toggleCategory("Drums", false);
    b().toggleCategory("Bass", true);
    expect(b().categories).toEqual(["Drums", "Bass"]);
    b().toggleCategory("Bass", false);
    expect(b().categories).toEqual(["Bass"]);
    b().toggleCategory("Bass", false);
    expect(b().categories).toEqual([]);
  });
});

describe("a query that fails", () => {
  it("says why in place of the count and the rows, until a query is answered", async () => {
    let up = true;
    let answered = 0;
    const { useBrowser, useToasts } = await load({
      query_samples: (a) => {
        if (!up) throw "Brimloft Rururazer has quit, so this page can't reach it.";
        answered++;
        return library(250)(a);
      },
      get_facets: () => null,
    });
    const b = useBrowser.getState;
    b().setView({ type: "all" });
    await vi.waitFor(() => expect(b().total).toBe(250));
    up = false;
    // A later page that fails leaves the answered count and rows as they are.
    b().ensureRange(100, 120);
    await vi.waitFor(() => expect(useToasts.getState().toasts.length).toBe(1));
    expect(b()).toMatchObject({ total: 250, failed: null });
    // A new search that fails has no count and no rows, and says why.
    b().setView({ type: "favorites" });
    await vi.waitFor(() => expect(b().failed).toBe("Brimloft Rururazer has quit, so this page can't reach it."));
    expect(b()).toMatchObject({ total: null, pages: {} });
    up = true;
    b().refresh();
    await vi.waitFor(() => expect(b().total).toBe(250));
    expect(b().failed).toBeNull();
    expect(answered).toBe(2);
  });
});

describe("picking", () => {
  it("a range from row 10 to row 9000 stops after 5000 rows", async () => {
    const { useBrowser } = await load({ query_samples: library(10000), get_facets: () => null });
    const b = useBrowser.getState;
    b().setView({ type: "all" });
    await flush();
    await b().selectIndex(10, { play: false });
    await b().pickRange(9000, false);
    const picked = b().picked;
    expect(picked).toHaveLength(5000);
    expect(picked[0]).toBe(11);
    expect(picked.at(-1)).toBe(5010);
    expect(b().selectedIndex).toBe(9000);
  });

  it("Ctrl+A with one result picks nothing and selects it without playing", async () => {
    const { host, useBrowser } = await load({ query_samples: library(1), get_facets: () => null, query_ids: () => [1] });
    useBrowser.getState().setView({ type: "all" });
    await flush();
    await useBrowser.getState().pickAll();
    const s = useBrowser.getState();
    expect(s.picked).toEqual([]);
    expect(s.selected?.id).toBe(1);
    expect(host.names()).not.toContain("play");
  });

  it("un-picking the selected row selects the last one added", async () => {
    const { useBrowser } = await load({ query_samples: library(5), get_facets: () => null });
    const b = useBrowser.getState;
    b().setView({ type: "all" });
    await flush();
    const row = (i: number) => b().rowAt(i)!;
    b().selectRow(row(0), 0, { play: false });
    b().togglePick(row(2), 2);
    b().togglePick(row(3), 3);
    expect(b().picked).toEqual([1, 3, 4]);
    b().togglePick(row(3), 3);
    expect(b().selected?.id).toBe(3);
    b().togglePick(row(2), 2);
    expect(b().picked).toEqual([]);
  });
});

describe("favourites", () => {
  it("a failed toggle puts the star back and shows the error", async () => {
    const { useBrowser, useToasts } = await load({
      query_samples: library(2),
      get_facets: () => null,
      set_favorite: () => Promise.reject("The library is read-only"),
    });
    useBrowser.getState().setView({ type: "all" });
    await flush();
    const row = useBrowser.getState().rowAt(0)!;
    const done = useBrowser.getState().toggleFavorite(row);
    expect(useBrowser.getState().rowAt(0)!.favorite).toBe(true);
    await done;
    expect(useBrowser.getState().rowAt(0)!.favorite).toBe(false);
    expect(useToasts.getState().toasts.map((t) => t.message)).toEqual(["The library is read-only"]);
  });
});

describe("playing", () => {
  let host: FakeHost;
  it("ignores events of other samples and keeps loading through a stop", async () => {
    const m = await load({ play: () => null });
    host = m.host;
    const p = m.usePlayer.getState;
    await p().play(sample(5) as never);
    expect(p().status).toBe("loading");
    expect(host.calls[0]).toMatchObject({ cmd: "play", args: { id: 5, start: null, looping: false } });
    const ev = { timeline: 0.5, length: 2, rate: 1, reverse: false, regionStart: 0, regionEnd: 2, looping: false };
    p().handleEvent({ ...ev, state: "stopped", id: 4 });
    expect(p().status).toBe("loading");
    p().handleEvent({ ...ev, state: "playing", id: 4 });
    expect(p().status).toBe("loading");
    p().handleEvent({ ...ev, state: "playing", id: 5 });
    expect(p().status).toBe("playing");
    p().handleEvent({ ...ev, state: "ended", id: 4 });
    expect(p().status).toBe("playing");
  });

  it("refuses a sample whose drive is gone", async () => {
    const m = await load({ play: () => null });
    await m.usePlayer.getState().play(sample(5, { online: false }) as never);
    expect(m.host.names()).toEqual([]);
    expect(m.useToasts.getState().toasts[0].message).toBe("This sample's drive isn't connected");
  });

  it.each([
    [true, 3.5, 1.5],
    [false, 3.5, 2],
    [true, 1.25, 1.25],
  ])("the playhead (looping %s) after %d s is %d", async (looping, seconds, head) => {
    const { playheadOf } = await import("./player");
    const s = { id: 1, row: null, status: "playing" as const, looping, anchor: 0, anchorAt: 0, length: 2, rate: 1, reverse: false, regionStart: 0, regionEnd: 2 };
    expect(playheadOf(s, seconds * 1000)).toBeCloseTo(head, 10);
  });

  it("play next skips rows on lost drives and gives up after 200 rows", async () => {
    const offline = (id: number) => ({ online: id === 4 || id > 300 ? true : id < 3 });
    const m = await load({ query_samples: library(400, offline), get_facets: () => null, play: () => null });
    m.usePrefs.getState().set({ playNext: true });
    const { playNextAfter } = await import("./playNext");
    const b = m.useBrowser.getState;
    b().setView({ type: "all" });
    await flush();
    await b().selectIndex(1); // id 2, plays
    await playNextAfter(2);
    expect(b().selected?.id).toBe(4);
    expect(m.usePlayer.getState().id).toBe(4);
    await playNextAfter(4); // ids 5..204 are all offline: nothing plays
    expect(b().selected?.id).toBe(4);
  });
});
