// The page's files import each other in no circle: a circle makes the order in which
// modules start depend on which one is imported first, and ties the files in it
// together. Type-only imports and re-exports count too, so that no circle hides
// behind one.

import { describe, expect, it } from "vitest";

// Every source file of the page but the tests, as text, by its path below src/.
const pageSources = import.meta.glob(["./**/*.ts", "./**/*.tsx", "!./**/*.test.ts", "!./**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

// `relative` seen from the folder of `from`, both as "./a/b.ts" paths.
function joinPath(from: string, relative: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const part of relative.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

// Every circle, once each, as the list of files around it.
function importCircles(sources: Record<string, string>): string[][] {
  const pattern =
    /(?:^|\n)\s*(?:import|export)\s[^;]*?\bfrom\s*["'](\.[^"']*)["']|import\(\s*["'](\.[^"']*)["']\s*\)/g;
  const graph = new Map<string, string[]>();
  for (const [file, text] of Object.entries(sources)) {
    const targets: string[] = [];
    for (const match of text.matchAll(pattern)) {
      const base = joinPath(file, match[1] ?? match[2]);
      const target = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find(
        (p) => p in sources,
      );
      if (target) targets.push(target);
    }
    graph.set(file, targets);
  }
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const circles: string[][] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === "open") circles.push(path.slice(path.indexOf(next)));
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(file, "done");
  };
  for (const file of [...graph.keys()].sort()) if (!state.has(file)) visit(file);
  return circles;
}

describe("the page's imports", () => {
  it("are read with their circles, through type-only imports, re-exports and index files", () => {
    const files: Record<string, string> = {
      "./a.ts": 'import { b } from "./b";\nexport const a = b;\n',
      "./b.tsx": 'import type { C } from "./c";\nexport const b = 1;\n',
      "./c/index.ts": "export type C = number;\n",
      "./d.ts": 'export { a } from "./a";\n',
    };
    expect(importCircles(files)).toEqual([]);
    files["./c/index.ts"] = 'import { d } from "../d";\nexport type C = typeof d;\n';
    expect(importCircles(files)).toEqual([["./a.ts", "./b.tsx", "./c/index.ts", "./d.ts"]]);
  });

  it("run in no circle", () => {
    expect(Object.keys(pageSources).length).toBeGreaterThan(50);
    expect(importCircles(pageSources).map((circle) => circle.join(" -> "))).toEqual([]);
  });
});
