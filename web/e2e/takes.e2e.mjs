// Recording through the page against the real program: a private PulseAudio whose only
// input is a sine tone. The record panel arms it, records, stops, lists the take and
// saves it into Recordings on disk; Find by recording listens to it and searches a
// library of one track.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { cleanUp, openPage, shotPath, startProgram, startPulse, tempHome, waitFor } from "./harness.mjs";
import { indexLibrary } from "./library.mjs";

let pulse;
let program;
let view;

before(async () => {
  const home = tempHome();
  pulse = await startPulse(home);
  if (!pulse.server) throw new Error(pulse.why);
  const loaded = spawnSync("pactl", ["load-module", "module-sine-source", "source_name=e2e_tone", "frequency=440", "rate=48000"], {
    env: { ...process.env, PULSE_SERVER: pulse.server },
    encoding: "utf8",
  });
  assert.equal(loaded.status, 0, loaded.stderr);
  program = await startProgram(home, { pulseServer: pulse.server });
  // The page's event streams, so that a test can wait until the page hears events.
  const keepStreams = () => {
    const Plain = window.EventSource;
    window.__streams = [];
    window.EventSource = class extends Plain {
      constructor(...args) {
        super(...args);
        window.__streams.push(this);
      }
    };
  };
  view = await openPage(program, { init: keepStreams });
  view.page.setDefaultTimeout(15000);
});

after(async () => {
  await view?.context.close();
  await program?.stop();
  await pulse?.stop?.();
  if (program) cleanUp(program.home);
});

const sentOf = (cmd) => view.sent.filter((c) => c.cmd === cmd);

describe("takes", () => {
  it("lists an app in the open One app menu once it starts playing, and drops it when it stops", async () => {
    const page = view.page;
    const panel = page.getByRole("complementary", { name: "Record" });
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("r");
    await panel.waitFor();
    await panel.getByRole("button", { name: /^One app/ }).click();
    const menu = page.getByRole("menu");
    await menu.getByText("No apps are playing sound").waitFor();
    // The keyboard is on an item of the menu; it stays there as the menu is rebuilt.
    await page.keyboard.press("ArrowDown");
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    assert.equal(await focused(), "Look again");

    const tone = join(program.home, "tone.wav");
    execFileSync("sox", ["-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "60", "sine", "330", "gain", "-12"]);
    const player = spawn("paplay", ["--client-name=Tone Player", tone], { env: { ...process.env, PULSE_SERVER: pulse.server }, stdio: "ignore" });
    let ended = false;
    player.on("exit", () => (ended = true));
    try {
      const item = menu.getByRole("menuitemcheckbox", { name: /^Tone Player/ });
      await item.waitFor({ timeout: 20000 });
      await item.getByText("Playing").waitFor();
      assert.equal(await menu.getByText("No apps are playing sound").count(), 0);
      assert.equal(await focused(), "Look again");
      await page.screenshot({ path: shotPath("record-app-appears.png") });
    } finally {
      if (!ended) player.kill("SIGTERM");
    }
    await menu.getByText("No apps are playing sound").waitFor({ timeout: 20000 });
    await page.screenshot({ path: shotPath("record-app-gone.png") });
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await panel.getByRole("button", { name: "Close (Esc)" }).click();
    await panel.waitFor({ state: "detached" });
    assert.equal(sentOf("arm_take").length, 0);
    assert.deepEqual(view.errors, []);
  });

  it("records a take from an input, lists it and saves it to Recordings", async () => {
    const page = view.page;
    const panel = page.getByRole("complementary", { name: "Record" });
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    // R opens the panel and does nothing else.
    await page.keyboard.press("r");
    await panel.waitFor();
    assert.equal(sentOf("arm_take").length, 0);
    await panel.getByText("Takes you record show up here.", { exact: false }).waitFor();

    const sources = await program.ipc("record_sources");
    assert.ok(sources.ok, sources.error);
    const tone = sources.value.inputs.find((d) => /sine|e2e_tone/i.test(d.name)) ?? sources.value.inputs[0];
    assert.ok(tone, "the tone is an input");
    await panel.getByRole("button", { name: /^An input/ }).click();
    await page.getByRole("menuitemcheckbox", { name: tone.name }).click();
    await panel.getByRole("button", { name: new RegExp(`^${tone.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`) }).waitFor();

    // Without Start on sound or Stop after the take runs from the press until the stop.
    await panel.getByRole("switch", { name: "Start on sound" }).uncheck();
    await panel.getByRole("radio", { name: "Off" }).click();
    await panel.getByRole("button", { name: "Record (R)" }).click();
    await panel.getByRole("button", { name: "Stop and keep the take (R)" }).waitFor();
    await waitFor(async () => /^\d+:0[1-9]\.\d$/.test((await panel.getByTestId("meter-status").innerText()).trim()), "a second of recording", 15000);
    await page.keyboard.press("r");
    await panel.getByRole("button", { name: "Record (R)" }).waitFor();

    const row = panel.getByRole("listbox", { name: "Takes" }).getByRole("option");
    await waitFor(async () => (await row.count()) === 1, "the take in the list", 20000);
    // The take's length is known once the program has analysed it.
    const take = await waitFor(async () => {
      const listed = await program.ipc("list_takes");
      assert.ok(listed.ok, listed.error);
      assert.equal(listed.value.rows.length, 1);
      const row = listed.value.rows[0];
      return row.duration !== null && row;
    }, "the take's analysis", 30000);
    assert.ok(take.duration >= 1, `a take of at least a second (${take.duration})`);
    await row.getByText(take.name).waitFor();

    // A click selects the take (and plays it, as Play on select is on).
    await row.click();
    await waitFor(async () => (await row.getAttribute("aria-selected")) === "true", "the take selected");
    await waitFor(() => sentOf("play").some((c) => c.args.id === take.id), "the take to play");
    await row.hover();
    await row.getByRole("button", { name: "Save to Recordings (CtrlS)" }).click();
    await page.getByText(`Saved \u201c${take.name}\u201d to Recordings`).waitFor();
    await row.getByText("In Recordings").waitFor();
    const settings = await program.ipc("record_settings");
    assert.ok(settings.ok, settings.error);
    await waitFor(() => existsSync(settings.value.recordings) && readdirSync(settings.value.recordings).some((f) => f.startsWith(take.name)), "the take's file in Recordings");
    assert.deepEqual(view.errors, []);

    // A page opened again lists what the program keeps.
    await page.reload();
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("r");
    const after = await program.ipc("list_takes");
    assert.ok(after.ok, after.error);
    const rows = page.getByRole("complementary", { name: "Record" }).getByRole("listbox", { name: "Takes" }).getByRole("option");
    if (after.value.rows.length === 0) await page.getByText("Takes you record show up here.", { exact: false }).waitFor();
    else await waitFor(async () => (await rows.count()) === after.value.rows.length, "the program's takes after a reload");
  });

  it("finds tracks like a sound recorded from the microphone", async () => {
    const songs = join(program.home, "Music", "Songs");
    mkdirSync(songs, { recursive: true });
    execFileSync("sox", ["-n", "-r", "22050", "-c", "1", "-b", "16", join(songs, "Tone Song.wav"), "synth", "31", "sine", "440", "tremolo", "2", "40"]);
    await indexLibrary(program, songs, 1, 120000, { songsOnly: false });
    const page = view.page;
    await page.reload();
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("m");
    const similar = page.getByRole("complementary", { name: "Similar sounds" });
    await similar.getByRole("button", { name: "Find by recording" }).click();
    const listening = similar.getByRole("button", { name: /^Listening… \d+\.\d s$/ });
    await listening.waitFor();
    await waitFor(async () => Number((await listening.innerText()).match(/([\d.]+) s/)?.[1]) >= 2, "two seconds of listening", 15000);
    await listening.click();
    await similar.getByText("Your recording").waitFor();
    await similar.getByText("From the microphone").waitFor();
    await waitFor(() => sentOf("stop_recording").length === 1, "the search");
    // The list shows the tracks found or why there are none, never the wait.
    // One locator for both, since the rows replace the message as the answer lands.
    const answer = similar.locator(".similar-row").or(similar.locator(".similar-message", { hasNotText: "Finding similar sounds…" }));
    await answer.first().waitFor();
    assert.deepEqual(view.errors, []);
  });

  it("keeps the Recording settings in the program", async () => {
    const page = view.page;
    await page.reload();
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    await page.keyboard.press("r");
    const panel = page.getByRole("complementary", { name: "Record" });
    await panel.waitFor();
    await page.keyboard.press("Control+,");
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByLabel("Unsaved takes").selectOption("week");
    await dialog.getByRole("radiogroup", { name: "File format" }).getByRole("radio", { name: "32-bit float" }).click();
    await waitFor(async () => {
      const s = await program.ipc("record_settings");
      return s.ok && s.value.retention === "week" && s.value.format === "float";
    }, "the settings stored");
    // The shortcut recorder asks for a modifier, then sends the keys by their names.
    const recorder = dialog.getByRole("button", { name: "Set a shortcut" });
    await recorder.click();
    await page.keyboard.press("Shift+R");
    await dialog.getByText("Add Ctrl or Alt, or use a function key").waitFor();
    await page.keyboard.press("Control+Alt+K");
    await waitFor(() => sentOf("set_record_shortcut").some((c) => c.args.shortcut === "CommandOrControl+Alt+K"), "the shortcut sent");
    await dialog.getByRole("button", { name: "Close settings" }).click();
    await panel.getByText("Unsaved takes go to the Trash after 7 days.").waitFor();
  });

  it("answers the desktop's record shortcut and its question before quitting", async () => {
    const page = view.page;
    await page.reload();
    await page.locator("body").click({ position: { x: 5, y: 400 } });
    const panel = page.getByRole("complementary", { name: "Record" });
    // An event sent before the reloaded page listens again would be lost.
    await page.waitForFunction(() => window.__streams.some((s) => s.readyState === EventSource.OPEN));
    // The shortcut from anywhere opens the panel and arms the chosen source at once.
    const armed = sentOf("arm_take").length;
    await program.emit("record-shortcut", null);
    await panel.waitFor();
    await waitFor(() => sentOf("arm_take").length === armed + 1, "the source armed");
    // The source was chosen with neither Start on sound nor Stop after: it records at once.
    await panel.getByRole("button", { name: "Stop and keep the take (R)" }).waitFor();
    const stopped = sentOf("stop_take").length;
    await program.emit("record-shortcut", null);
    await waitFor(() => sentOf("stop_take").length === stopped + 1, "the take stopped");
    await panel.getByRole("button", { name: "Record (R)" }).waitFor();

    await program.emit("quit-requested", 2);
    const ask = page.getByRole("alertdialog", { name: "Move 2 unsaved takes to the Trash?" });
    await ask.waitFor();
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });
    assert.equal(sentOf("quit_app").length, 0);
  });
});
