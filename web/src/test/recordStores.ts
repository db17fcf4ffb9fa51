// The record panel's stores on a fresh page with a fake host: the program's example
// answers for what the panel reads, quiet answers for the capture's steering commands,
// and the caller's handlers and stored preferences over them.

import { vi } from "vitest";
import { programHandlers, programResult } from "./contract";
import type { Handler } from "./fakeHost";

export async function loadRecordStores(handlers: Record<string, Handler> = {}, prefs: Record<string, unknown> = {}) {
  vi.resetModules();
  const fake = await import("./fakeHost");
  fake.installStorage({ "vesk-prefs": { state: prefs, version: 0 } });
  const host = fake.installFakeHost({
    ...programHandlers("list_takes", "record_sources", "record_settings", "get_sample", "get_samples", "list_sources", "list_collections", "library_stats", "list_dirs"),
    query_samples: () => ({ total: 0, offset: 0, rows: [] }),
    get_facets: () => programResult("get_facets"),
    stop_take: () => null,
    record_take_now: () => null,
    set_take_options: () => null,
    stop: () => null,
    ...handlers,
  });
  const record = await import("../stores/record");
  const takes = await import("../stores/takes");
  const history = await import("../stores/levelHistory");
  const { useToasts, runToastAction } = await import("../stores/toasts");
  const { useView } = await import("../stores/view");
  const { usePlayer } = await import("../stores/player");
  const messages = () => useToasts.getState().toasts.map((t) => t.message);
  return { host, ...record, ...takes, ...history, useToasts, runToastAction, useView, usePlayer, messages };
}

export const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};
