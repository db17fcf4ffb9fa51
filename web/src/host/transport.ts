// The two ways the page reaches the backend. The desktop window offers a script
// message handler that answers each message; the browser host takes commands as
// POST /ipc and sends events as a server-sent event stream. Nothing outside this
// folder knows which one is in use.

export type EventHandler = (payload: unknown) => void;

export interface Transport {
  readonly kind: "desktop" | "browser";
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Starts delivering `name` events to `handler`; the returned function stops it.
  subscribe(name: string, handler: EventHandler): () => void;
  // The bytes of one file the program offers (the browser host's stand-in for a drag).
  download?(path: string): Promise<Blob>;
}

// What the desktop window provides: a handler whose postMessage answers with the
// result's JSON text, or fails with the sentence.
export interface DesktopBridge {
  postMessage(message: string): Promise<unknown>;
}

// The desktop host calls window.__vesk.emit(name, payloadJson) for every event.
export interface EventReceiver {
  emit(name: string, payloadJson: string): void;
}

class Listeners {
  private readonly byName = new Map<string, Set<EventHandler>>();

  add(name: string, handler: EventHandler): () => void {
    let set = this.byName.get(name);
    if (!set) {
      set = new Set();
      this.byName.set(name, set);
    }
    set.add(handler);
    return () => {
      set.delete(handler);
      if (set.size === 0) this.byName.delete(name);
    };
  }

  has(name: string): boolean {
    return this.byName.has(name);
  }

  deliver(name: string, payloadJson: string): void {
    const set = this.byName.get(name);
    if (!set) return;
    let payload: unknown = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      payload = null;
    }
    for (const handler of [...set]) handler(payload);
  }
}

function sentence(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export function desktopTransport(bridge: DesktopBridge, receiverHost: { __vesk?: EventReceiver }): Transport {
  const listeners = new Listeners();
  receiverHost.__vesk = { emit: (name, payloadJson) => listeners.deliver(name, payloadJson) };
  return {
    kind: "desktop",
    async invoke(cmd, args) {
      let reply: unknown;
      try {
        reply = await bridge.postMessage(JSON.stringify({ cmd, args }));
      } catch (error) {
        throw sentence(error);
      }
      return typeof reply === "string" ? JSON.parse(reply) : reply;
    },
    subscribe: (name, handler) => listeners.add(name, handler),
  };
}

export interface EventStreamLike {
  addEventListener(type: string, listener: (event: { data: string }) => void): void;
  removeEventListener(type: string, listener: (event: { data: string }) => void): void;
}

export interface BrowserEnv {
  token: string;
  fetch: (url: string, init: { method: string; headers: Record<string, string>; body: string }) => Promise<{
    status: number;
    json(): Promise<unknown>;
    text(): Promise<string>;
    blob?(): Promise<Blob>;
  }>;
  openEvents: (url: string) => EventStreamLike;
  // Called when the program refuses this page's token (401).
  onRefused?: () => void;
}

// The sentence of a refused call: the page's token is wrong or from an earlier start.
export const REFUSED_CALL = "The program did not accept this page’s key. Open the address it printed when it started.";

// A request the program never answered: on this machine's own address that means it
// is no longer running.
export const GONE_CALL = "Brimloft Rururazer has quit, so this page can't reach it. Start it again, then reload this page.";

function post(env: BrowserEnv, url: string, headers: Record<string, string>, body: string) {
  return env.fetch(url, { method: "POST", headers, body }).catch(() => {
    throw GONE_CALL;
  });
}

export function browserTransport(env: BrowserEnv): Transport {
  const listeners = new Listeners();
  const attached = new Map<string, (event: { data: string }) => void>();
  let stream: EventStreamLike | null = null;
  return {
    kind: "browser",
    async invoke(cmd, args) {
      const response = await post(env, "/ipc", { "Content-Type": "application/json", Authorization: `Bearer ${env.token}` }, JSON.stringify({ cmd, args }));
      if (response.status === 401) {
        env.onRefused?.();
        throw REFUSED_CALL;
      }
      if (response.status !== 200) throw `The program refused the call (${response.status})`;
      const answer = (await response.json()) as { ok: boolean; value?: unknown; error?: string };
      if (!answer.ok) throw answer.error ?? "";
      return answer.value ?? null;
    },
    async download(path) {
      const response = await post(env, "/download", { "Content-Type": "application/json", Authorization: `Bearer ${env.token}` }, JSON.stringify({ path }));
      if (response.status === 401) {
        env.onRefused?.();
        throw REFUSED_CALL;
      }
      if (response.status !== 200 || !response.blob) throw `The program could not offer that file (${response.status})`;
      return response.blob();
    },
    subscribe(name, handler) {
      if (!stream) stream = env.openEvents(`/events?t=${encodeURIComponent(env.token)}`);
      const s = stream;
      if (!attached.has(name)) {
        const listener = (event: { data: string }) => listeners.deliver(name, event.data);
        attached.set(name, listener);
        s.addEventListener(name, listener);
      }
      const remove = listeners.add(name, handler);
      return () => {
        remove();
        const listener = attached.get(name);
        if (listener && !listeners.has(name)) {
          s.removeEventListener(name, listener);
          attached.delete(name);
        }
      };
    },
  };
}

export interface TokenStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const TOKEN_KEY = "vesk-token";

// The token of the address ("#t=TOKEN"), kept for the tab's life; without one in the
// address, the one this tab kept before (a reload).
export function keptToken(hash: string, store: TokenStore | null): { token: string; rest: string } {
  const { token, rest } = takeToken(hash);
  try {
    if (token) store?.setItem(TOKEN_KEY, token);
    else return { token: store?.getItem(TOKEN_KEY) ?? "", rest };
  } catch {
    /* storage refused: the token lives in memory only */
  }
  return { token, rest };
}

// Takes the token out of "#t=TOKEN" (the browser host puts it in the address it
// prints) and gives the rest of the fragment back.
export function takeToken(hash: string): { token: string; rest: string } {
  const fragment = hash.startsWith("#") ? hash.slice(1) : hash;
  const params = new URLSearchParams(fragment);
  const token = params.get("t") ?? "";
  params.delete("t");
  const rest = params.toString();
  return { token, rest: rest ? `#${rest}` : "" };
}
