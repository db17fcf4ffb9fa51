import { afterEach, describe, expect, it, vi } from "vitest";
import type { Release } from "./versions";

async function load(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  vi.resetModules();
  const fake = await import("../../test/fakeHost");
  fake.installStorage();
  const host = fake.installFakeHost(handlers);
  const updates = await import("./updateStore");
  const whatsNew = await import("./whatsNewStore");
  const { usePrefs } = await import("../../stores/prefs");
  const { useLibrary } = await import("../../stores/library");
  return { host, ...updates, ...whatsNew, usePrefs, useLibrary };
}

// An updater scripted like the framework's: a found version, then its download reports.
function scripted(reports: { event: string; data?: Record<string, unknown> }[]) {
  let finish: () => void = () => {};
  let send: (e: { event: string; data?: Record<string, unknown> }) => void = () => {};
  const updater = {
    check: vi.fn(async () => ({ version: "1.0.7", rid: 3 })),
    download: vi.fn(
      (_rid: number, onEvent: typeof send) =>
        new Promise<void>((resolve) => {
          send = onEvent;
          finish = resolve;
        }),
    ),
    install: vi.fn(async () => {}),
    restart: vi.fn(async () => {}),
  };
  return { updater, report: (i: number) => send(reports[i]), finish: () => finish() };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

afterEach(() => vi.useRealTimers());

describe("update checks", () => {
  it("shows the program's answer without release endpoints on a manual check and stays quiet on an automatic one", async () => {
    const t = await load({ "plugin:updater|check": () => Promise.reject("Updater does not have any endpoints set.") });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await t.useUpdates.getState().check(false);
    expect(t.useUpdates.getState()).toMatchObject({ status: "error", error: "Updater does not have any endpoints set." });
    t.useUpdates.setState({ status: "idle", error: null });
    await t.useUpdates.getState().check(true);
    expect(t.useUpdates.getState()).toMatchObject({ status: "idle", error: null });
    expect(console.error).toHaveBeenCalledWith("vesk: update check failed", "Updater does not have any endpoints set.");
  });

  it("says a build without an update address has no updates set up, and blames the connection only otherwise", async () => {
    const { updateHint } = await import("./UpdateViews");
    expect(updateHint("error", null, null, "Updater does not have any endpoints set.")).toBe("Updates aren't set up for this build of Brimloft Rururazer, so it can't look for a new version.");
    expect(updateHint("error", null, null, "error sending request")).toBe("Couldn't check for updates. Check your connection and try again.");
  });

  it("downloads a found version with progress, refuses a second check meanwhile, then installs and restarts", async () => {
    const t = await load();
    const s = scripted([{ event: "Started", data: { contentLength: 200 } }, { event: "Progress", data: { chunkLength: 50 } }, { event: "Progress", data: { chunkLength: 500 } }]);
    t.useUpdater(s.updater);
    const running = t.useUpdates.getState().check(false);
    await flush();
    expect(t.useUpdates.getState()).toMatchObject({ status: "downloading", version: "1.0.7", progress: null });
    s.report(0);
    s.report(1);
    expect(t.useUpdates.getState().progress).toBe(0.25);
    s.report(2);
    expect(t.useUpdates.getState().progress).toBe(1);
    await t.useUpdates.getState().check(false);
    expect(s.updater.check).toHaveBeenCalledTimes(1);
    s.finish();
    await running;
    expect(t.useUpdates.getState()).toMatchObject({ status: "ready", progress: 1 });
    await t.useUpdates.getState().restart();
    expect(s.updater.install).toHaveBeenCalledWith(3);
    expect(s.updater.restart).toHaveBeenCalled();
  });

  it("keeps the bar unannounced when no size comes, and reports a failed install", async () => {
    const t = await load();
    const s = scripted([{ event: "Started", data: {} }, { event: "Progress", data: { chunkLength: 10 } }]);
    s.updater.install.mockRejectedValueOnce("The signature does not match");
    t.useUpdater(s.updater);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const running = t.useUpdates.getState().check(false);
    await flush();
    s.report(0);
    s.report(1);
    expect(t.useUpdates.getState().progress).toBeNull();
    s.finish();
    await running;
    await t.useUpdates.getState().restart();
    expect(t.useUpdates.getState()).toMatchObject({ status: "error", error: "The signature does not match" });
  });

  it("checks on its own after 8 s and every 12 hours only while allowed", async () => {
    vi.useFakeTimers();
    const t = await load();
    const s = scripted([]);
    s.updater.check.mockResolvedValue(null as never);
    t.useUpdater(s.updater);
    const stop = t.startAutoUpdate();
    t.usePrefs.getState().set({ autoUpdate: false });
    await vi.advanceTimersByTimeAsync(8000);
    expect(s.updater.check).not.toHaveBeenCalled();
    t.usePrefs.getState().set({ autoUpdate: true });
    t.useUpdates.setState({ status: "idle" });
    await vi.advanceTimersByTimeAsync(t.CHECK_EVERY_MS);
    expect(s.updater.check).toHaveBeenCalledTimes(1);
    stop();
    await vi.advanceTimersByTimeAsync(t.CHECK_EVERY_MS * 2);
    expect(s.updater.check).toHaveBeenCalledTimes(1);
  });
});

const release = (version: string, fields: Partial<Release["changes"]> = {}): Release => ({
  version,
  date: null,
  headline: `About ${version}.`,
  changes: { good: [], new: [], improved: [], fixed: [], ...fields },
});

describe("what's new", () => {
  const notes = [release("1.0.6", { new: [{ name: null, text: "a" }] }), release("1.0.5"), release("1.0.4")];

  it("stores the running version as seen on a first run without folders, and shows nothing", async () => {
    const t = await load();
    t.useLibrary.setState({ loaded: true, sources: [] });
    await t.checkWhatsNew(notes, async () => "1.0.6");
    expect(t.usePrefs.getState().lastSeenVersion).toBe("1.0.6");
    expect(t.useWhatsNew.getState().notice).toBe(false);
  });

  it("counts the updates since the last seen version, and later marks them seen", async () => {
    const t = await load();
    t.usePrefs.getState().set({ lastSeenVersion: "1.0.4" });
    await t.checkWhatsNew(notes, async () => "1.0.6");
    expect(t.useWhatsNew.getState()).toMatchObject({ notice: true, unread: ["1.0.6", "1.0.5"], since: "1.0.4", current: "1.0.6" });
    const views = await import("./UpdateViews");
    expect(views.whatsNewSummary(notes.slice(0, 2), "1.0.4")).toBe("2 updates since 1.0.4");
    expect(views.whatsNewSummary(notes.slice(0, 1), null)).toBe("1 new");
    t.useWhatsNew.getState().later();
    expect(t.usePrefs.getState().lastSeenVersion).toBe("1.0.6");
  });

  it("shows nothing without notes for the running version or when the version cannot be read", async () => {
    const t = await load();
    t.usePrefs.getState().set({ lastSeenVersion: "1.0.4" });
    await t.checkWhatsNew(notes.slice(1), async () => "1.0.6");
    expect(t.useWhatsNew.getState().notice).toBe(false);
    await t.checkWhatsNew(notes, () => Promise.reject("no"));
    expect(t.useWhatsNew.getState().notice).toBe(false);
  });
});
