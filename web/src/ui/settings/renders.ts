// The Renders folder's usage and clearing it: the texts the settings row shows and the
// clearing flow behind its button.

import { api } from "../../api/commands";
import { useConfirm } from "../../stores/dialogs";
import { forgetRenderCache } from "../../stores/drag";
import { toast, toastError } from "../../stores/toasts";
import { grouped } from "../format";

export interface RenderSet {
  files: number;
  bytes: number;
}

export interface RendersUsage {
  path: string;
  all: RenderSet;
  olderThanWeek: RenderSet;
  olderThanMonth: RenderSet;
  scratch: RenderSet;
}

export interface ClearedRenders {
  cleared: RenderSet;
  failed: number;
  usage: RendersUsage;
}

export type ClearChoice = "month" | "week" | "all";

export const CLEAR_CHOICES: { value: ClearChoice; label: string }[] = [
  { value: "month", label: "Older than a month" },
  { value: "week", label: "Older than a week" },
  { value: "all", label: "All" },
];

const DAYS: Record<ClearChoice, 30 | 7 | null> = { month: 30, week: 7, all: null };
const WHICH: Record<ClearChoice, string> = { month: "older than a month", week: "older than a week", all: "in the Renders folder" };

const UNITS = ["KB", "MB", "GB", "TB"];

// Bytes below 1,000, else the largest unit (divisor 1,000) whose rounded figure stays
// below 1,000: one decimal below 10, whole numbers otherwise.
export function sizeText(bytes: number): string {
  if (bytes < 1000) return `${grouped(bytes)} bytes`;
  let value = bytes;
  let unit = -1;
  let shown = "";
  do {
    value /= 1000;
    unit += 1;
    shown = value < 9.95 ? value.toFixed(1) : String(Math.round(value));
  } while (Number(shown) >= 1000 && unit < UNITS.length - 1);
  return `${shown} ${UNITS[unit]}`;
}

const counted = (n: number, one: string) => `${grouped(n)} ${n === 1 ? one : `${one}s`}`;

export function setOf(usage: RendersUsage, choice: ClearChoice): RenderSet {
  return choice === "month" ? usage.olderThanMonth : choice === "week" ? usage.olderThanWeek : usage.all;
}

export function usageHint(usage: RendersUsage | null): string {
  if (!usage) return "Adding up…";
  const kept = usage.all.files ? `${sizeText(usage.all.bytes)} in ${counted(usage.all.files, "file")}` : "Empty";
  return usage.scratch.files ? `${kept}, plus ${sizeText(usage.scratch.bytes)} made ahead of time` : kept;
}

export function clearButtonText(usage: RendersUsage | null, choice: ClearChoice, clearing: boolean): string {
  if (clearing) return "Clearing…";
  const set = usage ? setOf(usage, choice) : null;
  return set?.files ? `Clear ${sizeText(set.bytes)}…` : "Nothing to clear";
}

export function confirmTexts(set: RenderSet, choice: ClearChoice): { title: string; body: string } {
  return {
    title: `Move ${counted(set.files, "render")} to the Trash?`,
    body: `That's ${sizeText(set.bytes)} of renders ${WHICH[choice]}. A DAW project that uses one of them will show it as missing until you put it back from the Trash.`,
  };
}

export function clearedToast(answer: ClearedRenders): { message: string; tone: "error" | "info" } {
  let message = `Moved ${counted(answer.cleared.files, "render")} (${sizeText(answer.cleared.bytes)}) to the Trash`;
  if (answer.failed > 0) message += `. ${counted(answer.failed, "render")} ${answer.failed === 1 ? "was" : "were"} in use and stayed`;
  return { message, tone: answer.failed > 0 ? "error" : "info" };
}

// Asks first; on confirming moves the chosen renders to the Trash and hands the new
// usage to `done`. The drag cache forgets its renders, which may be among those cleared.
export function askToClearRenders(usage: RendersUsage, choice: ClearChoice, busy: (clearing: boolean) => void, done: (usage: RendersUsage) => void): void {
  const set = setOf(usage, choice);
  if (!set.files) return;
  useConfirm.getState().ask({
    ...confirmTexts(set, choice),
    confirm: "Move to Trash",
    danger: true,
    onConfirm: () => {
      busy(true);
      (api.clearRenders(DAYS[choice]) as Promise<ClearedRenders>)
        .then((answer) => {
          forgetRenderCache();
          done(answer.usage);
          const t = clearedToast(answer);
          toast(t.message, t.tone);
        }, toastError)
        .finally(() => busy(false));
    },
  });
}

export async function loadRendersUsage(): Promise<RendersUsage | null> {
  try {
    return (await api.rendersUsage()) as RendersUsage;
  } catch {
    return null; // the hint keeps saying it is adding up
  }
}
