import { describe, expect, it, vi } from "vitest";
import { browserTransport, desktopTransport, GONE_CALL, keptToken, REFUSED_CALL, takeToken, TOKEN_KEY, type EventReceiver } from "./transport";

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
    await expect(browserTransport(env({ status: 500, body: null }).env).invoke("x", {})).rejects.toMatch(/500/);
    // A refused token says what to do, once for the page to show.
    const refused = env({ status: 401, body: null });
    const onRefused = vi.fn();
    const t = browserTransport({ ...refused.env, onRefused });
    await expect(t.invoke("x", {})).rejects.toBe(REFUSED_CALL);
    await expect(t.download!("/a.wav")).rejects.toBe(REFUSED_CALL);
    expect(onRefused).toHaveBeenCalledTimes(2);
  });

  it("says the program has quit when it no longer answers at all", async () => {
    const e = env({ status: 200, body: null });
    const fetch = vi.fn(async () => {
      throw new TypeError("Failed to fetch");
    });
    const t = browserTransport({ ...e.env, fetch });
    await expect(t.invoke("list_sources", {})).rejects.toBe(GONE_CALL);
    await expect(t.download!("/a.wav")).rejects.toBe(GONE_CALL);
  });

  it("asks for a download with the token in the header", async () => {
    const e = env({ status: 200, body: null });
    const blob = new Blob(["RIFF"]);
    const fetch = vi.fn(async (url: string, init: { method: string; headers: Record<string, string>; body: string }) => {
      e.calls.push({ url, init });
      return { status: 200, json: async () => null, text: async () => "", blob: async () => blob };
    });
    const t = browserTransport({ ...e.env, fetch });
    await expect(t.download!("/s/a b.wav")).resolves.toBe(blob);
    expect(e.calls[0].url).toBe("/download");
    expect(e.calls[0].init.headers.Authorization).toBe("Bearer tok en");
    expect(JSON.parse(e.calls[0].init.body)).toEqual({ path: "/s/a b.wav" });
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

  it("keeps the token for the tab: a reload finds it, a new address replaces it", () => {
    const stored = new Map<string, string>();
    const store = { getItem: (k: string) => stored.get(k) ?? null, setItem: (k: string, v: string) => void stored.set(k, v) };
    expect(keptToken("#t=first", store)).toEqual({ token: "first", rest: "" });
    expect(stored.get(TOKEN_KEY)).toBe("first");
    expect(keptToken("", store)).toEqual({ token: "first", rest: "" });
    expect(keptToken("#x=1", store)).toEqual({ token: "first", rest: "#x=1" });
    expect(keptToken("#t=second", store).token).toBe("second");
    expect(keptToken("", store).token).toBe("second");
    const refusing = { getItem: () => { throw new Error("denied"); }, setItem: () => { throw new Error("denied"); } };
    expect(keptToken("#t=mem", refusing).token).toBe("mem");
    expect(keptToken("", refusing).token).toBe("");
    expect(keptToken("", null).token).toBe("");
  });

  it("takes the token out of the fragment", () => {
    expect(takeToken("#t=abc")).toEqual({ token: "abc", rest: "" });
    expect(takeToken("#x=1&t=abc")).toEqual({ token: "abc", rest: "#x=1" });
    expect(takeToken("")).toEqual({ token: "", rest: "" });
  });
});
