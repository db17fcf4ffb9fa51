// The page's one way into the backend: invoke a command, listen to an event. The
// transport is found once at start: the desktop window's message handler when it is
// there, else the browser host on this page's own origin.

import { browserTransport, desktopTransport, takeToken, type DesktopBridge, type EventReceiver, type Transport } from "./transport";

export type Unlisten = () => void;

interface HostWindow {
  webkit?: { messageHandlers?: { vesk?: DesktopBridge } };
  __vesk?: EventReceiver;
}

let transport: Transport | null = null;

function detect(): Transport {
  const w = window as unknown as HostWindow;
  const bridge = w.webkit?.messageHandlers?.vesk;
  if (bridge) return desktopTransport(bridge, w);
  // The token lives only in memory: it leaves the address bar at once.
  const { token, rest } = takeToken(window.location.hash);
  if (window.location.hash) {
    window.history.replaceState(null, "", window.location.pathname + window.location.search + rest);
  }
  return browserTransport({
    token,
    fetch: (url, init) => window.fetch(url, init),
    openEvents: (url) => new EventSource(url),
  });
}

function current(): Transport {
  if (!transport) transport = detect();
  return transport;
}

// Resolves with the command's result; rejects with the sentence the backend gave.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return Promise.resolve(current().subscribe(event, handler as (payload: unknown) => void));
}

export function hostKind(): "desktop" | "browser" {
  return current().kind;
}

// For tests: use this transport from now on.
export function useTransport(next: Transport | null): void {
  transport = next;
}
