// What the sidebar's footer says about indexing, from the progress, the counts and the
// sources' drives.

import type { IndexProgress, LibraryStats, Source } from "../../api/types";
import { grouped } from "../format";

export interface StatusText {
  label: string;
  tooltip?: string;
  right?: string;
  ratio?: number; // the progress bar, while analysis is behind
  pulsing?: boolean;
  line: string;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function footerLine(progress: IndexProgress, sources: Source[]): string {
  const offline = sources.filter((s) => !s.online).length;
  if (offline > 0) return `${grouped(offline)} ${plural(offline, "drive", "drives")} not connected`;
  const watching = progress.watching ?? 0;
  if (watching > 0) return `Watching ${grouped(watching)} ${plural(watching, "folder", "folders")} for changes`;
  return "Not watching any folders";
}

export function statusText(progress: IndexProgress, stats: LibraryStats | null, sources: Source[]): StatusText {
  const line = footerLine(progress, sources);
  const { total, done } = progress;
  if (total > 0 && done < total) {
    const base = { right: `${grouped(done)} / ${grouped(total)}`, ratio: done / total, line };
    if (progress.scanning) return { ...base, label: "Scanning and analyzing" };
    if (progress.refreshing)
      return {
        ...base,
        label: "Listening to your samples",
        tooltip: "Listening to each sample once, for Find similar, the sound map, and tempo and key where names don't say",
      };
    return { ...base, label: "Analyzing new files" };
  }
  if (progress.scanning) return { label: "Scanning folders…", pulsing: true, right: grouped(progress.found ?? 0), line };
  return { label: `${grouped(stats?.total ?? 0)} samples`, line };
}
