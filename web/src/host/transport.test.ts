import { describe, expect, it, vi } from "vitest";
import { browserTransport, desktopTransport, takeToken, type EventReceiver } from "./transport";

describe("desktop transport", () => {
  it("posts {cmd, args} as JSON text and parses the reply", async () => {
    const posted: string[] = [];
    const bridge = {
      postMessage: (m: string) => {
        posted.push(m);
        return Promise.resolve('{"a":[1,2]}');
      },
    };
    const host: { __vesk?: EventReceiver } = {};
    const t = desktopTransport(bridge, host);
    await expect(t.invoke("get_sample", { id: 3 })).resolves.toEqual({ a: [1, 2] });
    expect(JSON.parse(posted[0])).toEqual({ cmd: "get_sample", args: { id: 3 } });
  });

  it("rejects with the sentence", async () => {
    const bridge = { postMessage: () => Promise.reject(new Error("Sample not found")) };
    const t = desktopTransport(bridge, {});
    await expect(t.invoke("get_sample", {})).rejects.toBe("Sample not found");
  });

  it("delivers events by name until unlistened, payload intact", () => {
    const host: { __vesk?: EventReceiver } = {};
    const t = desktopTransport({ postMessage: () => Promise.resolve("null") }, host);
    const seen: unknown[] = [];
    const stop = t.subscribe("playback", (p) => seen.push(p));
    const hostile = { text: "</script><script>alert(1)</script>\u2028'\"`${x}`\\" };
    host.__vesk!.emit("playback", JSON.stringify(hostile));
    host.__vesk!.emit("other", "1");
    host.__vesk!.emit("playback", "null");
    stop();
    host.__vesk!.emit("playback", "2");
    expect(seen).toEqual([hostile, null]);
  });
});

describe("browser transport", () => {
  function env(answer: { status: number; body: unknown }) {
    const calls: { url: string; init: { headers: Record<string, string>; body: string } }[] = [];
    const listeners = new Map<string, (e: { data: string }) => void>();
    const opened: string[] = [];
    return {
      calls,
      listeners,
      opened,
      env: {
        token: "tok en",
        fetch: vi.fn(async (url: string, init: { method: string; headers: Record<string, string>; body: string }) => {
          calls.push({ url, init });
          return { status: answer.status, json: async () => answer.body, text: async () => "" };
        }),
        openEvents: (url: string) => {
          opened.push(url);
          return {
            addEventListener: (type: string, l: (e: { data: string }) => void) => listeners.set(type, l),
            removeEventListener: (type: string) => listeners.delete(type),
          };
        },
      },
    };
  }

  it("sends the token and resolves the value", async () => {
    const e = env({ status: 200, body: { ok: true, value: "1.0.6" } });
    const t = browserTransport(e.env);
    await expect(t.invoke("plugin:app|version", {})).resolves.toBe("1.0.6");
    expect(e.calls[0].url).toBe("/ipc");
    expect(e.calls[0].init.headers.Authorization).toBe("Bearer tok en");
    expect(JSON.parse(e.calls[0].init.body)).toEqual({ cmd: "plugin:app|version", args: {} });
  });

  it("rejects with the error sentence or the refusal", async () => {
    await expect(browserTransport(env({ status: 200, body: { ok: false, error: "Nope" } }).env).invoke("x", {})).rejects.toBe("Nope");
    await expect(browserTransport(env({ status: 401, body: null }).env).invoke("x", {})).rejects.toMatch(/401/);
  });

  it("opens one event stream and detaches names nobody listens to", () => {
    const e = env({ status: 200, body: null });
    const t = browserTransport(e.env);
    const seen: unknown[] = [];
    const a = t.subscribe("index-progress", (p) => seen.push(p));
    const b = t.subscribe("index-progress", (p) => seen.push(["b", p]));
    t.subscribe("library-changed", (p) => seen.push(["lc", p]));
    expect(e.opened).toEqual(["/events?t=tok%20en"]);
    e.listeners.get("index-progress")!({ data: '{"done":1}' });
    e.listeners.get("library-changed")!({ data: "null" });
    a();
    b();
    expect(e.listeners.has("index-progress")).toBe(false);
    expect(seen).toEqual([{ done: 1 }, ["b", { done: 1 }], ["lc", null]]);
  });

  it("takes the token out of the fragment", () => {
    expect(takeToken("#t=abc")).toEqual({ token: "abc", rest: "" });
    expect(takeToken("#x=1&t=abc")).toEqual({ token: "abc", rest: "#x=1" });
    expect(takeToken("")).toEqual({ token: "", rest: "" });
  });
});
