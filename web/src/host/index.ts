// The page's one way into the backend: invoke a command, listen to an event. The
// transport is found once at start: the desktop window's message handler when it is
// there, else the browser host on this page's own origin.

import { hostNotice, REFUSED_SENTENCE } from "./notice";
import { browserTransport, desktopTransport, keptToken, type DesktopBridge, type EventReceiver, type Transport } from "./transport";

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
  // The token leaves the address bar at once and stays in this tab's session storage, so
  // a reload keeps working; a second tab opened with the printed address brings its own.
  const { token, rest } = keptToken(window.location.hash, window.sessionStorage);
  if (window.location.hash) {
    window.history.replaceState(null, "", window.location.pathname + window.location.search + rest);
  }
  return browserTransport({
    token,
    fetch: (url, init) => window.fetch(url, init),
    openEvents: (url) => new EventSource(url),
    onRefused: () => hostNotice.show(REFUSED_SENTENCE),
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

// The bytes of a file the program serves as a download (browser host only).
export function download(path: string): Promise<Blob> {
  const t = current();
  if (!t.download) return Promise.reject("This window has no downloads");
  return t.download(path);
}

// For tests: use this transport from now on.
export function useTransport(next: Transport | null): void {
  transport = next;
}
