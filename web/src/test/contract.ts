// The program's own answers, as its writers make them: test/contract/ holds one example
// of every result record and event payload, written by the program's contract tool
// (the program's test run checks that they are current). Fakes answer with these, so
// a store that reads a field the program does not write fails in its tests.

const files = import.meta.glob<unknown>("./contract/**/*.json", { eager: true, import: "default" });

function file(path: string): unknown {
  const value = files[`./contract/${path}`];
  if (value === undefined) throw new Error(`the program writes no ${path}`);
  return structuredClone(value);
}

// The answer the program gives to `command`.
export function programResult<T = unknown>(command: string): T {
  return file(`results/${command}.json`) as T;
}

// The payload of event `name` as the program sends it.
export function programEvent<T = unknown>(name: string): T {
  return file(`events/${name}.json`) as T;
}

// The names of the commands the program answers.
export function programCommands(): string[] {
  return file("commands.json") as string[];
}

// Handlers for installFakeHost answering with the program's examples.
export function programHandlers(...commands: string[]): Record<string, () => unknown> {
  return Object.fromEntries(commands.map((c) => [c, () => programResult(c)]));
}
