// The sound map of a 100,000-point library in headless Chromium: the page's frame time
// while the whole map is drawn and panned, and again zoomed in. VESK_PROGRAM names the
// program; POINTS and FRAMES change the sizes.
//
// The program serves the page over a one-file library; its "sound_map" answer is
// replaced by a layout of POINTS points in clusters (the program's own point format),
// so the page decodes, hit-tests and draws exactly what a library of that size gives
// it. Each frame pans (or zooms) the view by one wheel event. Per frame: the interval
// between frames, and the work done in animation-frame callbacks (the map's drawing);
// per run, the renderer's main-thread time divided by the frames.

import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { cpus, loadavg, tmpdir } from "node:os";
import { cleanUp, openPage, startProgram, tempHome, waitFor } from "../e2e/harness.mjs";

const POINTS = Number(process.env.POINTS ?? 100000);
const FRAMES = Number(process.env.FRAMES ?? 240);

process.env.VESK_TEST_TMP ??= join(tmpdir(), "vesk-bench");
const home = tempHome();
const root = join(home, "Music", "One");
mkdirSync(root, { recursive: true });
execFileSync("sox", ["-n", "-r", "8000", "-c", "1", "-b", "16", join(root, "groove.wav"), "synth", "32", "sine", "110"]);

// Clusters of points as a similarity layout leaves them, with a thin spread between.
function soundMap(n) {
  const bytes = Buffer.alloc(n * 12);
  let s = 99;
  const rnd = () => ((s = (s * 1103515245 + 12345) >>> 0) / 4294967296);
  const gauss = () => Math.sqrt(-2 * Math.log(rnd() + 1e-12)) * Math.cos(2 * Math.PI * rnd());
  const centres = Array.from({ length: 48 }, () => [0.08 + 0.84 * rnd(), 0.08 + 0.84 * rnd(), 0.01 + 0.05 * rnd()]);
  const clamp = (v) => Math.min(1, Math.max(0, v));
  for (let i = 0; i < n; i++) {
    const [cx, cy, spread] = i % 10 === 0 ? [0.5, 0.5, 0.3] : centres[i % centres.length];
    const o = i * 12;
    bytes.writeInt32LE(i + 1, o);
    bytes.writeUInt16LE(Math.round(clamp(cx + spread * gauss()) * 65535), o + 4);
    bytes.writeUInt16LE(Math.round(clamp(cy + spread * gauss()) * 65535), o + 6);
    bytes.writeUInt8(i % 12, o + 8);
  }
  return { key: "all-overall-1", count: n, points: bytes.toString("base64"), labels: [], described: n, pending: 0 };
}

const program = await startProgram(home);
await program.ipc("add_sources", { paths: [root], exclude: {} });
await waitFor(async () => (await program.ipc("library_stats", { songsOnly: true })).value?.total === 1, "the one file to be analysed", 60000);

// Every animation-frame callback is timed; the bench's own loop uses the untimed one.
const view = await openPage(program, {
  init: () => {
    const raf = window.requestAnimationFrame.bind(window);
    const work = [];
    window.__benchFrame = raf;
    window.__rafWork = work;
    window.requestAnimationFrame = (cb) =>
      raf((ts) => {
        const t0 = performance.now();
        try {
          cb(ts);
        } finally {
          work.push([ts, performance.now() - t0]);
        }
      });
  },
});
const page = view.page;
const map = JSON.stringify({ ok: true, value: soundMap(POINTS) });
await page.route("**/ipc", async (route) => {
  const cmd = JSON.parse(route.request().postData() ?? "{}").cmd;
  if (cmd === "sound_map") return route.fulfill({ contentType: "application/json", body: map });
  if (cmd === "map_matches") return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, value: { bits: null, matched: POINTS } }) });
  return route.continue();
});
await page.locator("[data-testid='sample-list'] [data-sample-row]").first().waitFor({ timeout: 60000 });
await page.locator("body").click({ position: { x: 5, y: 400 } });
await page.keyboard.press("m");
const canvas = page.getByRole("img", { name: new RegExp(`^Sound map of ${POINTS.toLocaleString("en-US")} sounds`) });
await canvas.waitFor({ timeout: 60000 });
const cdp = await page.context().newCDPSession(page);
await cdp.send("Performance.enable");

async function taskSeconds() {
  const { metrics } = await cdp.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "TaskDuration").value;
}

// FRAMES frames, each started by a wheel event (Ctrl for a zoom) at the canvas centre.
async function pan(frames, wheel) {
  const before = await taskSeconds();
  const r = await page.evaluate(
    ({ frames, wheel }) =>
      new Promise((resolve) => {
        const c = document.querySelector("canvas[role='img']");
        const box = c.getBoundingClientRect();
        const stamps = [];
        window.__rafWork.length = 0;
        let i = 0;
        const step = (ts) => {
          stamps.push(ts);
          if (i++ >= frames) return resolve({ stamps, work: window.__rafWork.slice() });
          c.dispatchEvent(new WheelEvent("wheel", { ...wheel, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, bubbles: true, cancelable: true }));
          window.__benchFrame(step);
        };
        window.__benchFrame(step);
      }),
    { frames, wheel },
  );
  const taskMs = ((await taskSeconds()) - before) * 1000;
  const intervals = r.stamps.slice(1).map((t, i) => t - r.stamps[i]);
  const perFrame = new Map();
  for (const [ts, ms] of r.work) perFrame.set(ts, (perFrame.get(ts) ?? 0) + ms);
  return { intervals, work: [...perFrame.values()], taskMs: taskMs / frames };
}

const q = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
const show = (name, r) =>
  console.log(
    `${name}: frame interval median ${q(r.intervals, 0.5).toFixed(1)} ms, p95 ${q(r.intervals, 0.95).toFixed(1)} ms, max ${Math.max(...r.intervals).toFixed(1)} ms; ` +
      `drawing median ${q(r.work, 0.5).toFixed(1)} ms, p95 ${q(r.work, 0.95).toFixed(1)} ms, ${r.work.filter((ms) => ms > 16).length} of ${r.work.length} frames drew over 16 ms; ` +
      `main thread ${r.taskMs.toFixed(1)} ms per frame`,
  );

const size = await canvas.boundingBox();
console.log(`${POINTS.toLocaleString("en-US")} points on a ${Math.round(size.width)}×${Math.round(size.height)} canvas, pixel ratio ${await page.evaluate(() => window.devicePixelRatio)}`);
await pan(30, { deltaX: 3, deltaY: 2 }); // warm-up
show("whole map, panned", await pan(FRAMES, { deltaX: 3, deltaY: 2 }));
await pan(1, { deltaY: -180, ctrlKey: true }); // about 6x
show("zoomed in about 6x, panned", await pan(FRAMES, { deltaX: 4, deltaY: 3 }));
// While the zoom changes the kept picture is scaled; once it rests, every dot on screen
// is drawn again.
show("zooming out to the whole map", await pan(40, { deltaY: 5, ctrlKey: true }));
const redraws = [];
for (let i = 0; i < 5; i++) {
  await page.evaluate(() => (window.__rafWork.length = 0));
  await page.waitForTimeout(400);
  redraws.push(Math.max(0, ...(await page.evaluate(() => window.__rafWork.map(([, ms]) => ms)))));
  await pan(1, { deltaY: i % 2 ? 30 : -30, ctrlKey: true });
}
await page.waitForTimeout(400);
console.log(`whole map drawn again after a zoom: median ${q(redraws.slice(1), 0.5).toFixed(0)} ms (runs: ${redraws.slice(1).map((x) => x.toFixed(0)).join(", ")})`);
console.log(`machine: ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
if (view.errors.length) console.log(`page errors: ${view.errors.slice(0, 3).join(" | ")}`);

await view.context.close();
await program.stop();
cleanUp(home);
