// Starts the real program as the browser host on a temporary home and opens its page
// in Debian's Chromium with a fresh profile.

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const CHROMIUM = process.env.VESK_CHROMIUM ?? "/usr/bin/chromium";
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function programPath() {
  const p = process.env.VESK_PROGRAM;
  if (!p) throw new Error("VESK_PROGRAM must name the program to start");
  return p;
}

async function waitFor(check, what, ms = 15000) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    const v = await check();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A temporary home on the build disk (the Trash does not work on tmpfs).
export function tempHome() {
  const base = process.env.VESK_TEST_TMP ?? process.cwd();
  mkdirSync(base, { recursive: true });
  const dir = mkdtempSync(join(base, "vesk-e2e-"));
  for (const d of ["data", "cache", "config", "Music", "run", "profile"]) mkdirSync(join(dir, d), { recursive: true, mode: 0o700 });
  return dir;
}

// A private PulseAudio server with one null sink, for a program that must really play.
// Returns null (with the reason in `why`) when pulseaudio cannot start here.
export async function startPulse(home) {
  const runtime = join(home, "pulse-run");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const server = `unix:${join(runtime, "pulse", "native")}`;
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, HOME: home };
  delete env.PULSE_SERVER;
  const args = ["--daemonize=no", "--exit-idle-time=-1", "-n", "--load=module-native-protocol-unix auth-anonymous=1", "--load=module-null-sink sink_name=e2e rate=48000"];
  let proc;
  try {
    proc = spawn("pulseaudio", args, { env, stdio: ["ignore", "ignore", "pipe"] });
  } catch (e) {
    return { why: String(e) };
  }
  let stderr = "";
  let exited = false;
  proc.stderr.on("data", (d) => (stderr += d));
  proc.on("error", (e) => ((stderr += String(e)), (exited = true)));
  proc.on("exit", () => (exited = true));
  for (let i = 0; i < 100 && !exited; i++) {
    const info = spawnSync("pactl", ["info"], { env: { ...process.env, PULSE_SERVER: server }, stdio: "ignore" });
    if (info.status === 0) {
      return {
        server,
        async stop() {
          if (!exited) {
            proc.kill("SIGTERM");
            await waitFor(() => exited, "pulseaudio to stop", 5000).catch(() => proc.kill("SIGKILL"));
          }
        },
      };
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  if (!exited) proc.kill("SIGKILL");
  return { why: `pulseaudio did not start: ${stderr.trim() || "no answer from pactl"}` };
}

// `testHooks` (on by default) gives the program its scripted desktop and test routes;
// without it the program runs as a plain --serve run does.
export async function startProgram(home = tempHome(), { pulseServer, testHooks = true } = {}) {
  const tokenFile = join(home, "address");
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_MUSIC_DIR: join(home, "Music"),
    XDG_RUNTIME_DIR: join(home, "run"),
  };
  if (pulseServer) env.PULSE_SERVER = pulseServer;
  const args = ["--serve", "--token-file", tokenFile, ...(testHooks ? ["--test-hooks"] : [])];
  const proc = spawn(programPath(), args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  let stdout = "";
  proc.stderr.on("data", (d) => (stderr += d));
  proc.stdout.on("data", (d) => (stdout += d));
  let exited = null;
  proc.on("exit", (code, signal) => {
    exited = code ?? -1;
    if (signal) stderr += `\n(stopped by ${signal})`;
  });
  // A start on a loaded machine can take long, but it either writes its address or ends;
  // the long bound only catches a hang. A program that failed to start is ended here, as
  // no test will stop it, and its open pipes would keep the test run from finishing.
  let address;
  try {
    address = await waitFor(() => {
      if (exited !== null) throw new Error(`the program stopped (${exited}): ${stderr}`);
      return existsSync(tokenFile) && readFileSync(tokenFile, "utf8").trim();
    }, "the program's address", 120000);
  } catch (e) {
    if (exited === null) proc.kill("SIGKILL");
    throw e;
  }
  const url = new URL(address);
  const token = new URLSearchParams(url.hash.slice(1)).get("t");
  const origin = url.origin;
  const authorised = { Authorization: `Bearer ${token}` };
  const program = {
    home,
    address,
    origin,
    stderr: () => stderr,
    stdout: () => stdout,
    pid: proc.pid,
    signal: (name) => proc.kill(name),
    exitCode: () => exited,
    // A command straight to the backend, as the page would send it.
    async ipc(cmd, args = {}) {
      const r = await fetch(`${origin}/ipc`, { method: "POST", headers: { ...authorised, "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args }) });
      return r.json();
    },
    // An event to every window, as the desktop would send it.
    emit(event, payload) {
      return program.ipc("plugin:event|emit", { event, payload });
    },
    async desktopCalls() {
      const r = await fetch(`${origin}/__test/calls`, { headers: authorised });
      return r.json();
    },
    async answerNextDialog(paths) {
      await fetch(`${origin}/__test/dialog`, { method: "POST", headers: authorised, body: JSON.stringify(paths) });
    },
    async stop() {
      if (exited === null) {
        proc.kill("SIGTERM");
        await waitFor(() => exited !== null, "the program to stop", 20000).catch(() => proc.kill("SIGKILL"));
      }
    },
  };
  return program;
}

// The page in a fresh persistent profile; every command it sends is recorded in order.
// `init` is a function run in the page before its own scripts; `routes` (the context)
// sets up request handlers before the page is asked for.
export async function openPage(program, { width = 1380, height = 880, init, routes } = {}) {
  const context = await chromium.launchPersistentContext(join(program.home, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    args: FLAGS,
    viewport: { width, height },
  });
  if (init) await context.addInitScript(init);
  if (routes) await routes(context);
  const page = context.pages()[0] ?? (await context.newPage());
  const sent = [];
  const errors = [];
  page.on("request", (req) => {
    if (req.method() === "POST" && new URL(req.url()).pathname === "/ipc") {
      try {
        sent.push({ ...JSON.parse(req.postData() ?? "{}"), at: Date.now() });
      } catch {
        /* not a command */
      }
    }
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  const opened = Date.now();
  await page.goto(program.address);
  return { context, page, sent, errors, opened };
}

// Where a test saves a screenshot of what it saw, for a person to look at (VESK_SHOTS,
// else the test folder).
export function shotPath(name) {
  const dir = process.env.VESK_SHOTS ?? process.env.VESK_TEST_TMP ?? process.cwd();
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

export function cleanUp(home) {
  if (!process.env.VESK_KEEP_TMP) rmSync(home, { recursive: true, force: true });
}

export { waitFor };
