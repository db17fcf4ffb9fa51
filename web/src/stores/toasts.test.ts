import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorText } from "../api/errors";
import { runToastAction, toast, useToasts } from "./toasts";

const messages = () => useToasts.getState().toasts.map((t) => t.message);

describe("toasts", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useToasts.setState({ toasts: [] });
  });
  afterEach(() => vi.useRealTimers());

  it("shows a message once while it is visible, and again after it went", () => {
    toast("Nope");
    toast("Nope");
    expect(messages()).toEqual(["Nope"]);
    vi.advanceTimersByTime(4500);
    expect(messages()).toEqual([]);
    toast("Nope");
    expect(messages()).toEqual(["Nope"]);
  });

  it("keeps four at most, the oldest going first", () => {
    for (const m of ["a", "b", "c", "d", "e"]) toast(m);
    expect(messages()).toEqual(["b", "c", "d", "e"]);
    const ids = useToasts.getState().toasts.map((t) => t.id);
    expect(ids).toEqual([...ids].sort((x, y) => x - y));
  });

  it("a toast with an action stays 10 s; running the action dismisses it", () => {
    const run = vi.fn();
    toast("Removed 3", "info", { label: "Undo", run });
    vi.advanceTimersByTime(9000);
    expect(messages()).toEqual(["Removed 3"]);
    runToastAction(useToasts.getState().toasts[0]);
    expect(run).toHaveBeenCalledOnce();
    expect(messages()).toEqual([]);
    toast("Other", "info", { label: "Undo", run });
    vi.advanceTimersByTime(10000);
    expect(messages()).toEqual([]);
  });

  it.each([
    ["Sample not found", "Sample not found"],
    [new Error("Disk full"), "Disk full"],
    [{ code: 3 }, "Something went wrong"],
    [undefined, "Something went wrong"],
  ])("a rejection %o reads %s", (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});
