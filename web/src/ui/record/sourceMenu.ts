// The menu of what can be recorded: inputs (with channel pairs and single channels of a
// larger interface), apps (some hidden), and everything the computer plays.

import { useMenu, type MenuEntry, type MenuItem } from "../../stores/menu";
import { usePrefs } from "../../stores/prefs";
import type { CaptureSources, InputDevice, SourceSpec } from "../../api/types";
import { useCaptureSources } from "../../stores/captureSources";
import { currentSource } from "../../stores/record";
import { channelsLabel, PRODUCT } from "./texts";

export type MenuKind = "input" | "app" | "system" | null;

// An empty channel list is the first pair.
const channelsOf = (spec: SourceSpec | null, device: string): number[] | null =>
  spec?.kind === "input" && spec.device === device ? (spec.channels.length ? spec.channels : [0, 1]) : null;

function inputItem(d: InputDevice, current: SourceSpec | null, choose: (s: SourceSpec) => void): MenuEntry {
  const base = { label: d.name, icon: "mic", hint: d.isDefault ? "Default" : undefined };
  if (d.channels <= 2) {
    const spec: SourceSpec = { kind: "input", device: d.name, channels: [] };
    return { ...base, checked: current?.kind === "input" && current.device === d.name, onSelect: () => choose(spec) };
  }
  const chosen = channelsOf(current, d.name);
  const pick = (channels: number[]): MenuEntry => ({
    label: channelsLabel(channels),
    checked: chosen !== null && chosen.join() === channels.join(),
    onSelect: () => choose({ kind: "input", device: d.name, channels }),
  });
  const pairs: MenuItem[] = [];
  for (let c = 0; c + 1 < d.channels; c += 2) pairs.push(pick([c, c + 1]));
  const monos: MenuItem[] = Array.from({ length: d.channels }, (_, c) => pick([c]));
  return {
    ...base,
    checked: chosen !== null,
    submenu: [{ heading: true, label: "Stereo" }, ...pairs, "separator", { heading: true, label: "Mono" }, ...monos],
  };
}

// `hiddenOpen` keeps the state of the "Hidden" group while the menu is rebuilt.
export function sourceMenu(kind: MenuKind, sources: CaptureSources | null, state: { hiddenOpen: boolean | null }, choose: (s: SourceSpec) => void): MenuItem[] {
  const current = currentSource();
  if (!sources) return [{ label: "Looking for inputs and apps…", disabled: true }];
  const items: MenuItem[] = [];
  if (kind === null || kind === "input") {
    items.push({ heading: true, label: "Inputs" });
    if (!sources.inputs.length) items.push({ label: "No inputs found", disabled: true });
    for (const d of sources.inputs) items.push(inputItem(d, current, choose));
  }
  if (kind === null || kind === "app") {
    if (items.length) items.push("separator");
    items.push({ heading: true, label: "Apps" });
    if (!sources.appsSupported) items.push({ label: sources.unsupported ?? `${PRODUCT} can't record one app here.`, disabled: true });
    else if (!sources.apps.length) items.push({ label: "No apps are playing sound", disabled: true });
    else {
      const hiddenNames = usePrefs.getState().recordHiddenApps;
      const setHidden = (names: string[]) => usePrefs.getState().set({ recordHiddenApps: names });
      const appItem = (a: CaptureSources["apps"][number], hidden: boolean): MenuEntry => ({
        label: a.name,
        icon: a.icon ?? undefined,
        hint: a.playing ? "Playing" : undefined,
        muted: hidden,
        checked: current?.kind === "app" && current.pid === a.pid,
        onSelect: () => choose({ kind: "app", pid: a.pid, name: a.name }),
        aside: hidden
          ? { label: `Show ${a.name} again`, icon: "eye", onSelect: () => setHidden(usePrefs.getState().recordHiddenApps.filter((n) => n !== a.name)) }
          : { label: `Hide ${a.name}`, icon: "eye-off", onSelect: () => setHidden([...usePrefs.getState().recordHiddenApps, a.name]) },
      });
      const shown = sources.apps.filter((a) => !hiddenNames.includes(a.name));
      const hidden = sources.apps.filter((a) => hiddenNames.includes(a.name));
      if (!shown.length && !hidden.length) items.push({ label: "No apps are playing sound", disabled: true });
      for (const a of shown) items.push(appItem(a, false));
      if (hidden.length) {
        if (state.hiddenOpen === null) state.hiddenOpen = current?.kind === "app" && hidden.some((a) => a.pid === current.pid);
        items.push({
          label: "Hidden",
          hint: String(hidden.length),
          expanded: state.hiddenOpen,
          keepOpen: true,
          onSelect: () => {
            state.hiddenOpen = !state.hiddenOpen;
          },
        });
        if (state.hiddenOpen) for (const a of hidden) items.push(appItem(a, true));
      }
    }
  }
  if (kind === null || kind === "system") {
    if (items.length) items.push("separator");
    items.push({
      label: "Everything you hear",
      hint: sources.systemIncludesVesk ? `${PRODUCT} too` : undefined,
      checked: current?.kind === "system",
      disabled: !sources.systemSupported,
      onSelect: () => choose({ kind: "system" }),
    });
    if (!sources.systemSupported && sources.unsupported) items.push({ label: sources.unsupported, disabled: true });
  }
  if (kind !== "system") {
    items.push("separator", {
      label: "Look again",
      keepOpen: true,
      onSelect: () => void useCaptureSources.getState().loadSources().then(() => useMenu.getState().refresh()),
    });
  }
  return items;
}
