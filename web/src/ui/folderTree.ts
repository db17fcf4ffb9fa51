// The tick state of the add-folders tree, as plain functions over folder keys
// ("root index|relative/path", "" for the root itself).

export const treeKey = (root: number, rel: string) => `${root}|${rel}`;

export function parentKeys(key: string): string[] {
  const [root, rel] = [key.slice(0, key.indexOf("|")), key.slice(key.indexOf("|") + 1)];
  if (rel === "") return [];
  const parts = rel.split("/");
  const out = [treeKey(Number(root), "")];
  for (let i = 1; i < parts.length; i++) out.push(treeKey(Number(root), parts.slice(0, i).join("/")));
  return out;
}

export const isBelow = (key: string, above: string) =>
  key !== above && (above.endsWith("|") ? key.startsWith(above) : key.startsWith(above + "/"));

export function isCovered(key: string, unticked: Set<string>): boolean {
  return parentKeys(key).some((k) => unticked.has(k));
}

export function isTicked(key: string, unticked: Set<string>): boolean {
  return !unticked.has(key) && !isCovered(key, unticked);
}

export function isMixed(key: string, unticked: Set<string>): boolean {
  if (!isTicked(key, unticked)) return false;
  for (const k of unticked) if (isBelow(k, key)) return true;
  return false;
}

// Unticking forgets every unticked folder below (they are covered now).
export function toggleTick(key: string, unticked: Set<string>): Set<string> {
  const next = new Set(unticked);
  if (next.has(key)) next.delete(key);
  else {
    for (const k of unticked) if (isBelow(k, key)) next.delete(k);
    next.add(key);
  }
  return next;
}

export function exclusionsOf(root: number, unticked: Set<string>): string[] {
  const prefix = `${root}|`;
  return [...unticked].filter((k) => k.startsWith(prefix) && k !== prefix).map((k) => k.slice(prefix.length));
}
