import { describe, expect, it } from "vitest";
import type { IndexProgress, Source } from "../../api/types";
import { statusText } from "./indexStatus";
import { addButton } from "./welcomeText";

const idle: IndexProgress = { total: 0, done: 0, scanning: false, refreshing: false, found: 0, watching: 0 };
const source = (id: number, online = true): Source => ({ id, path: `/s${id}`, name: `s${id}`, online, count: 0, excluded: [] });
const stats = { total: 12345, favorites: 0, recentlyAdded: 0 };

describe("index status footer", () => {
  it.each([
    ["analysis while scanning", { total: 2000, done: 500, scanning: true }, "Scanning and analyzing", "500 / 2,000"],
    ["re-listening", { total: 10, done: 3, refreshing: true }, "Listening to your samples", "3 / 10"],
    ["new files", { total: 10, done: 3 }, "Analyzing new files", "3 / 10"],
    ["scanning only", { scanning: true, found: 1500 }, "Scanning folders…", "1,500"],
    ["finished analysis while scanning", { total: 10, done: 10, scanning: true, found: 7 }, "Scanning folders…", "7"],
    ["idle", {}, "12,345 samples", undefined],
  ])("%s", (_name, fields, label, right) => {
    const t = statusText({ ...idle, ...fields }, stats, []);
    expect(t.label).toBe(label);
    expect(t.right).toBe(right);
  });

  it("shows the bar at done ÷ total only while analysis is behind, and 0 samples before the counts", () => {
    expect(statusText({ ...idle, total: 8, done: 2 }, stats, []).ratio).toBe(0.25);
    expect(statusText({ ...idle, scanning: true }, stats, []).ratio).toBeUndefined();
    expect(statusText(idle, null, []).label).toBe("0 samples");
  });

  it.each([
    [[source(1), source(2, false)], 10, "1 drive not connected"],
    [[source(1, false), source(2, false)], 0, "2 drives not connected"],
    [[source(1)], 1, "Watching 1 folder for changes"],
    [[source(1)], 1200, "Watching 1,200 folders for changes"],
    [[source(1)], 0, "Not watching any folders"],
  ])("second line for %j watching %d", (sources, watching, line) => {
    expect(statusText({ ...idle, watching }, stats, sources).line).toBe(line);
  });
});

describe("welcome add button", () => {
  it.each([
    [3, "Add 3 folders", false],
    [1, "Add this folder", false],
    [0, "Add 0 folders", true],
  ])("%d ticked", (n, label, disabled) => expect(addButton(n)).toEqual({ label, disabled }));
});
