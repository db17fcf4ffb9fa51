// A scripted backend for store tests: records every command with its arguments and
// answers from a table of handlers (a missing handler rejects like a missing command).

import { useTransport } from "../host";
import type { Transport } from "../host/transport";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Map<string, Handler>;
  emit: (name: string, payload: unknown) => void;
  names: () => string[];
}

export function installFakeHost(handlers: Record<string, Handler> = {}): FakeHost {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const host: FakeHost = {
    calls: [],
    handlers: new Map(Object.entries(handlers)),
    emit: (name, payload) => listeners.get(name)?.forEach((l) => l(payload)),
    names: () => host.calls.map((c) => c.cmd),
  };
  const transport: Transport = {
    kind: "browser",
    invoke: async (cmd, args) => {
      host.calls.push({ cmd, args });
      const h = host.handlers.get(cmd);
      if (!h) throw `Command ${cmd} not found`;
      return h(args);
    },
    subscribe: (name, handler) => {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name)!.add(handler);
      return () => listeners.get(name)!.delete(handler);
    },
  };
  useTransport(transport);
  return host;
}

// Local storage for the node test environment.
export class MemoryStorage {
  private items = new Map<string, string>();
  getItem(k: string) {
    return this.items.has(k) ? this.items.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.items.set(k, String(v));
  }
  removeItem(k: string) {
    this.items.delete(k);
  }
  clear() {
    this.items.clear();
  }
}

export function installStorage(initial: Record<string, unknown> = {}): MemoryStorage {
  const s = new MemoryStorage();
  for (const [k, v] of Object.entries(initial)) s.setItem(k, typeof v === "string" ? v : JSON.stringify(v));
  (globalThis as unknown as { localStorage: MemoryStorage }).localStorage = s;
  return s;
}

export function sample(id: number, fields: Record<string, unknown> = {}) {
  return {
    id,
    sourceId: 1,
    path: `/lib/s${id}.wav`,
    name: `s${id}`,
    ext: "wav",
    dir: "",
    pack: null,
    duration: 2,
    sampleRate: 44100,
    channels: 2,
    bitDepth: 16,
    bpm: null,
    bpmSource: null,
    key: null,
    keySource: null,
    keyPc: null,
    keyMode: null,
    camelot: null,
    kind: "oneshot",
    category: null,
    tags: [],
    userTags: [],
    peakDb: null,
    loudness: null,
    peaks: null,
    status: null,
    favorite: false,
    online: true,
    playCount: 0,
    created: null,
    added: null,
    beats: null,
    barBeats: null,
    roll: null,
    rhythm: null,
    ...fields,
  };
}
