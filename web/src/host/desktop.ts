// The framework's own calls the page makes directly (not through the command table):
// the folder dialog, drag-out, reveal, restart, version, updater, the window and the web
// view. Both hosts answer the same keys; the browser host answers from a test hook.

import { download, invoke, listen, type Unlisten } from "./index";
import { hostFeatures } from "./features";
import { hostNotice, RESTARTING_SENTENCE } from "./notice";

export interface DropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
  position?: { x: number; y: number }; // physical pixels
}

// Events the host sends about the window itself.
export const WINDOW_RESIZED = "window:resized";
export const WINDOW_FOCUS = "window:focus";
export const WINDOW_DROP = "window:drop";

export async function openFolderDialog(): Promise<string[]> {
  const answer = await invoke<string | string[] | null>("plugin:dialog|open", {
    options: { directory: true, multiple: true, title: "Add sample folders" },
  });
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export function startDragOut(paths: string[], icon: string, onEvent: string): Promise<unknown> {
  return invoke("plugin:drag|start_drag", { item: paths, image: icon, options: {}, onEvent });
}

// A browser cannot drag files out: each file is offered as a download instead, under
// its own name or the one given.
export async function downloadFiles(paths: string[], name?: string): Promise<void> {
  for (const path of paths) {
    const blob = await download(path);
    const url = URL.createObjectURL(blob);
    const a = document.createElement("a");
    a.href = url;
    a.download = (paths.length === 1 && name) || path.split("/").pop() || "sample";
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }
}

export function revealInFolder(path: string): Promise<unknown> {
  return invoke("plugin:opener|reveal_item_in_dir", { paths: [path] });
}

// In a browser tab the program starts again on the same address; the page waits for it
// to answer and loads itself anew.
export async function restartApp(): Promise<void> {
  const browser = !(await hostFeatures()).windowControls;
  await invoke("plugin:process|restart");
  if (!browser) return;
  hostNotice.show(RESTARTING_SENTENCE);
  // First the old program goes away (after its exit steps), then the new one answers.
  let gone = false;
  for (let i = 0; i < 1200; i++) {
    const answers = await invoke("plugin:app|version").then(
      () => true,
      () => false,
    );
    if (!answers) gone = true;
    else if (gone) {
      window.location.reload();
      return;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}
export const appVersion = () => invoke<string>("plugin:app|version");
export const updaterCheck = () => invoke<{ version: string; rid: number } | null>("plugin:updater|check");
// The download reports on channel `onEvent`: {event: "Started" | "Progress" | "Finished", data}.
export const updaterDownload = (rid: number, onEvent: string) => invoke("plugin:updater|download", { rid, onEvent });
export const updaterInstall = (rid: number) => invoke("plugin:updater|install", { rid });

export const windowMinimize = () => invoke("plugin:window|minimize", { label: "main" });
export const windowToggleMaximize = () => invoke("plugin:window|toggle_maximize", { label: "main" });
export const windowClose = () => invoke("plugin:window|close", { label: "main" });
export const windowIsMaximized = () => invoke<boolean>("plugin:window|is_maximized", { label: "main" });
export const windowStartDragging = () => invoke("plugin:window|start_dragging", { label: "main" });
export const windowInnerSize = () => invoke<{ width: number; height: number }>("plugin:window|inner_size", { label: "main" });
export const webviewSize = () => invoke<{ width: number; height: number }>("plugin:webview|webview_size", { label: "main" });

export const onWindowResized = (fn: () => void): Promise<Unlisten> => listen(WINDOW_RESIZED, () => fn());
export const onWindowFocus = (fn: (focused: boolean) => void): Promise<Unlisten> =>
  listen<{ focused?: boolean } | null>(WINDOW_FOCUS, (p) => fn(p?.focused !== false));
export const onWindowDrop = (fn: (e: DropEvent) => void): Promise<Unlisten> =>
  listen<DropEvent | null>(WINDOW_DROP, (p) => {
    if (p && typeof p.type === "string") fn(p);
  });

// The system the program runs on, as the host reports it ("linux", "windows", ...). A
// host that cannot say is read from the browser's platform hints instead.
let platformAnswer: Promise<string> | null = null;
export function hostPlatform(): Promise<string> {
  if (!platformAnswer) {
    platformAnswer = invoke<string>("plugin:os|platform")
      .then((p) => String(p).toLowerCase())
      .catch(() => guessPlatform(navigator.userAgent));
  }
  return platformAnswer;
}

export function guessPlatform(userAgent: string): string {
  if (/Windows/i.test(userAgent)) return "windows";
  if (/Mac OS X|Macintosh/i.test(userAgent)) return "macos";
  if (/Linux|X11|CrOS/i.test(userAgent)) return "linux";
  return "unknown";
}

// The page draws its own title bar and window buttons where the window has no frame.
export function drawsWindowControls(platform: string): boolean {
  return platform === "windows" || platform === "linux";
}
