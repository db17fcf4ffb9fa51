// The window's key handler: scale keys everywhere, then the guards, then the page's keys.
// Components with keys of their own (menus, pop-ups, sliders, text boxes) come first.

import { OPEN_FILTERS_EVENT } from "../../api/events";
import { revealInFolder } from "../../host/desktop";
import { rowsForAction, useBrowser } from "../../stores/browser";
import { useMenu } from "../../stores/menu";
import { usePlayer } from "../../stores/player";
import { stepScale, usePrefs } from "../../stores/prefs";
import { useProject } from "../../stores/project";
import { recordAction, useRecord } from "../../stores/record";
import { editsOf, useSampleEdits } from "../../stores/sampleEdits";
import { stepPitch } from "../../stores/scaleStep";
import { toastError } from "../../stores/toasts";
import { useView } from "../../stores/view";
import { useSimilar } from "../map/similarStore";
import { tap } from "../project/tempo";
import { toggleLoop } from "../preview/transportActions";
import { findSimilar } from "../sampleActions";
import { removeFromCollection, shownCollection } from "../sampleMenus";

export interface KeyContext {
  search: () => HTMLInputElement | null;
  openSettings: () => void;
  openRename?: () => void;
  doc?: Pick<Document, "querySelector" | "activeElement">;
}

type El = (Element & { isContentEditable?: boolean; type?: string; blur?: () => void }) | null;

const NOT_TEXT = ["checkbox", "radio", "range", "button", "submit"];
export function isTextField(el: El): boolean {
  if (!el) return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  return tag === "TEXTAREA" || (tag === "INPUT" && !NOT_TEXT.includes(el.type ?? "text"));
}

const OWN_KEYS_ROLES = ["button", "switch", "checkbox", "menuitem", "tab"];
function handlesOwnActivation(el: El): boolean {
  if (!el) return false;
  if (["BUTTON", "A", "SUMMARY"].includes(el.tagName)) return true;
  return OWN_KEYS_ROLES.includes(el.getAttribute?.("role") ?? "");
}

// The control that last took focus from the keyboard; focus that follows a pointer
// press does not count.
let keyboardFocus: Element | null = null;
let pointerPressed = false;
export function trackKeyboardFocus(win: Window = window): () => void {
  const onPointer = () => {
    pointerPressed = true;
  };
  const onFocus = (e: FocusEvent) => {
    if (pointerPressed) {
      pointerPressed = false;
      keyboardFocus = null;
    } else keyboardFocus = e.target as Element;
  };
  win.addEventListener("pointerdown", onPointer, true);
  win.addEventListener("focusin", onFocus, true);
  return () => {
    win.removeEventListener("pointerdown", onPointer, true);
    win.removeEventListener("focusin", onFocus, true);
  };
}

const ARROWS = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"];

// Returns whether the key was handled (the caller then cancels its default).
export function handleKey(e: KeyboardEvent, ctx: KeyContext): boolean {
  const doc = ctx.doc ?? document;
  pointerPressed = false;
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  const prefs = usePrefs.getState();

  // 1. The interface scale, everywhere.
  if (mod && !e.altKey && ["=", "+", "-", "_", "0"].includes(key)) {
    prefs.set({ uiScale: key === "0" ? 1 : stepScale(prefs.uiScale, key === "=" || key === "+" ? 1 : -1) });
    return true;
  }

  // 2. Menus, dialogs, sliders and focused controls keep their keys.
  const active = doc.activeElement as El;
  if (useMenu.getState().menu) return false;
  if (doc.querySelector('[role="dialog"], [role="alertdialog"]')) return false;
  if (active?.tagName === "INPUT" && active.type === "range" && ARROWS.includes(key)) return false;
  if ((key === "Enter" || key === " ") && !mod && active && active === keyboardFocus && handlesOwnActivation(active)) return false;

  const search = ctx.search();
  const inSearch = !!search && active === search;
  const inText = isTextField(active);
  const inOtherText = inText && !inSearch;
  const view = useView.getState();
  const browser = useBrowser.getState();
  const selected = browser.selected;

  if (mod) {
    if ((lower === "k" || lower === "f") && !e.shiftKey) {
      search?.focus();
      search?.select();
      return true;
    }
    if (lower === "f" && e.shiftKey) {
      view.setMini(false);
      useView.getState().setView("list");
      setTimeout(() => window.dispatchEvent(new Event(OPEN_FILTERS_EVENT)), 0);
      return true;
    }
    if (lower === "a" && !e.shiftKey && !inText && !view.mini && view.view === "list") {
      void browser.pickAll();
      return true;
    }
    if (lower === "r" && !e.altKey) {
      if (inOtherText) return false;
      if (e.shiftKey) {
        if (selected) revealInFolder(selected.path).catch((err) => toastError(err));
        return true;
      }
      if (!ctx.openRename) return false;
      ctx.openRename();
      return true;
    }
    if (key === ",") {
      ctx.openSettings();
      return true;
    }
    return false;
  }

  if ((key === "ArrowDown" || key === "ArrowUp") && !inOtherText) {
    const step = (key === "ArrowDown" ? 1 : -1) * (e.shiftKey ? 10 : 1);
    if (!view.mini && view.view === "map") useSimilar.getState().move(step);
    else browser.move(step);
    return true;
  }
  if (key === "Enter" && (inSearch || !inText) && selected) {
    void usePlayer.getState().play(selected, 0);
    return true;
  }
  if (key === "Escape") {
    const onMap = !view.mini && view.view === "map";
    const record = useRecord.getState();
    const player = usePlayer.getState();
    if (useSimilar.getState().recording) useSimilar.getState().cancelRecording();
    else if (!inText && (record.phase === "armed" || record.phase === "recording")) record.stop();
    else if (!inText && !onMap && browser.picked.length > 1) browser.clearPicked();
    else if (inSearch && browser.text !== "") browser.setText("");
    else if (inText) active?.blur?.();
    else if (player.status === "idle" && !view.mini && record.open) record.setOpen(false);
    else player.stop();
    return true;
  }

  if (inText || e.altKey || e.metaKey) return false;
  const project = useProject.getState();
  switch (lower) {
    case "Backspace":
    case "Delete": {
      const collection = shownCollection();
      if (collection === null || (!view.mini && view.view !== "list")) return false;
      void removeFromCollection(collection, rowsForAction());
      return true;
    }
    case " ":
      usePlayer.getState().toggle(selected);
      return true;
    case "ArrowLeft":
      if (!selected) return false;
      usePlayer.getState().seek(selected, 0);
      return true;
    case "f":
      if (selected) void browser.toggleFavorite(selected);
      return true;
    case "m":
      if (view.mini) return false;
      view.toggleView();
      return true;
    case "g":
      if (view.mini || !selected) return false;
      findSimilar(selected);
      return true;
    case "r":
      if (!e.shiftKey) {
        recordAction(false);
        return true;
      }
      if (!selected || selected.kind === "midi") return false;
      useSampleEdits.getState().update(selected.id, { reverse: !editsOf(selected.id).reverse });
      return true;
    case "[":
    case "]":
      if (selected) stepPitch(selected, key === "[" ? -1 : 1);
      return true;
    case "s":
      project.set({ sync: !project.sync });
      return true;
    case "k":
      if (project.key) project.set({ matchKey: !project.matchKey });
      return true;
    case "t":
      tap();
      return true;
    case "l":
      if (selected) toggleLoop(selected);
      return true;
    case "/":
      search?.focus();
      return true;
  }
  return false;
}

export interface ShortcutRow {
  keys: string[];
  text: string;
}

// The reference shown in Settings, with the modifier labels filled in.
export function shortcutGroups(mod: string, alt: string): { title: string; rows: ShortcutRow[] }[] {
  const m = (s: string) => s.replace("{mod}", mod).replace("{alt}", alt);
  const rows = (list: [string[], string][]) => list.map(([keys, text]) => ({ keys: keys.map(m), text }));
  return [
    {
      title: "Browsing",
      rows: rows([
        [["↑ ↓"], "Browse samples (⇧ for 10)"],
        [["Space"], "Play or pause"],
        [["Enter"], "Play from the start"],
        [["←"], "Back to the start"],
        [["F"], "Favorite"],
        [["L"], "Toggle looping"],
        [["⌫"], "Remove from the open collection"],
        [["{mod} K", "/"], "Search"],
        [["{mod} ⇧ F"], "Open filters"],
        [["Esc"], "Clear the selection or search, close the editor, or stop"],
        [["{mod} A"], "Select all results"],
        [["{mod} R"], "Rename the selected samples"],
        [["{mod} ⇧ R"], "Show in folder"],
        [["{mod} / ⇧ click"], "Select several samples"],
        [["{alt} click"], "On a folder's arrow: close every folder inside too"],
        [["{mod} ,"], "Settings"],
        [["{mod} + −"], "Interface bigger / smaller"],
        [["{mod} 0"], "Interface at 100%"],
      ]),
    },
    {
      title: "Processing",
      rows: rows([
        [["⇧ R"], "Reverse"],
        [["[ ]"], "Semitone down / up (through the key's scale with scale lock)"],
        [["S"], "Sync to project tempo"],
        [["K"], "Match project key"],
        [["T"], "Tap tempo"],
      ]),
    },
    {
      title: "Views",
      rows: rows([
        [["M"], "Sound map or list"],
        [["↑ ↓"], "On the map: walk the similar sounds"],
        [["G"], "Find similar sounds"],
      ]),
    },
    {
      title: "Recording",
      rows: rows([
        [["R"], "Record panel, then arm, record now and stop"],
        [["Esc"], "Disarm, or stop and keep the take"],
        [["⌫"], "In the takes: move to the Trash"],
        [["{mod} S"], "In the takes: save to Recordings"],
        [["F2"], "In the takes: rename"],
      ]),
    },
  ];
}
