// Version texts compared, and the change notes read from their Markdown document.

// Negative when a is older than b; a pre-release is older than its release.
export function compareVersions(a: string, b: string): number {
  const split = (v: string) => {
    const t = v.trim().replace(/^v/, "");
    const dash = t.indexOf("-");
    const nums = (dash < 0 ? t : t.slice(0, dash)).split(".");
    return { n: [0, 1, 2].map((i) => (/^\d+$/.test(nums[i] ?? "") ? Number(nums[i]) : 0)), pre: dash < 0 ? null : t.slice(dash + 1) };
  };
  const x = split(a);
  const y = split(b);
  for (let i = 0; i < 3; i++) if (x.n[i] !== y.n[i]) return x.n[i] - y.n[i];
  if (x.pre === y.pre) return 0;
  if (x.pre === null) return 1;
  if (y.pre === null) return -1;
  return x.pre < y.pre ? -1 : 1;
}

export interface Change {
  name: string | null;
  text: string;
}
export type Section = "good" | "new" | "improved" | "fixed";
export interface Release {
  version: string;
  date: string | null;
  headline: string;
  changes: Record<Section, Change[]>;
}

const HEADING = /^## v?(\d+\.\d+\.\d+(?:-[A-Za-z0-9.-]+)?)(?:\s+[—–-]\s+(\d{4}-\d{2}-\d{2}))?$/;
const SECTIONS: Record<string, Section> = { "good to know": "good", new: "new", improved: "improved", fixed: "fixed" };

const capital = (t: string) => t.charAt(0).toUpperCase() + t.slice(1);

export function parseChangelog(doc: string): Release[] {
  const lines = doc
    .replace(/<!--[\s\S]*?-->/g, "")
    .split(/\r?\n/)
    .map((l) => l.trimEnd());
  const out: Release[] = [];
  let current: Release | null = null;
  let section: Section | null = null;
  let last: Change | null = null;
  const headline: string[] = [];
  const finish = () => {
    if (current) current.headline = headline.join(" ");
    headline.length = 0;
  };
  for (const line of lines) {
    if (line.startsWith("## ")) {
      finish();
      const m = HEADING.exec(line);
      current = m ? { version: m[1], date: m[2] ?? null, headline: "", changes: { good: [], new: [], improved: [], fixed: [] } } : null;
      if (current) out.push(current);
      section = null;
      last = null;
      continue;
    }
    if (!current) continue;
    if (line.startsWith("### ")) {
      section = SECTIONS[line.slice(4).trim().toLowerCase()] ?? null;
      last = null;
      continue;
    }
    const text = line.trim();
    if (!text) continue;
    if (!section) {
      headline.push(text);
      continue;
    }
    const entry = /^[-*] (.*)$/.exec(text);
    if (entry) {
      const named = /^\*\*(.+?)\*\*:?\s*(.*)$/.exec(entry[1]);
      last = named ? { name: named[1], text: capital(named[2]) } : { name: null, text: capital(entry[1]) };
      current.changes[section].push(last);
    } else if (last) last.text += ` ${text}`;
  }
  finish();
  return out.sort((a, b) => compareVersions(b.version, a.version));
}

// Inline text: code spans (key caps when every word is a key word) and bold spans.
export type Inline = { kind: "text" | "bold" | "code"; text: string } | { kind: "keys"; keys: string[] };
const KEY_WORDS = new Set(["Mod", "Alt", "Esc", "Enter", "Space", "Tab", "click", "/", "+", "−"]);
const isKeyWord = (w: string) => KEY_WORDS.has(w) || [...w].length === 1;

export function inlineParts(text: string, mod = "Ctrl"): Inline[] {
  const out: Inline[] = [];
  const re = /`([^`]+)`|\*\*(.+?)\*\*/g;
  let at = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > at) out.push({ kind: "text", text: text.slice(at, m.index) });
    if (m[1] !== undefined) {
      const words = m[1].split(" ").filter(Boolean);
      if (words.length && words.every(isKeyWord)) out.push({ kind: "keys", keys: words.map((w) => (w === "Mod" ? mod : w)) });
      else out.push({ kind: "code", text: m[1] });
    } else out.push({ kind: "bold", text: m[2].replace(/`/g, "") });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ kind: "text", text: text.slice(at) });
  return out;
}

export const plainText = (text: string, mod = "Ctrl") =>
  inlineParts(text, mod)
    .map((p) => (p.kind === "keys" ? p.keys.join(" ") : p.text))
    .join("");

// The releases the user has not seen: newer than `since` and not newer than the running
// version; without `since`, only the running version's.
export function releasesBetween(releases: Release[], since: string | null, current: string): Release[] {
  if (since === null) return releases.filter((r) => compareVersions(r.version, current) === 0);
  return releases.filter((r) => compareVersions(r.version, current) <= 0 && compareVersions(r.version, since) > 0);
}

export function firstSentence(text: string): string {
  const m = /^[\s\S]*?[.!?](?=\s|$)/.exec(text);
  return m ? m[0] : text;
}
