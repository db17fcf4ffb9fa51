import { describe, expect, it } from "vitest";
import { programCommands } from "../test/contract";
import { installFakeHost } from "../test/fakeHost";
import { api } from "./commands";

// Commands the page calls that the program does not answer yet. A command that lands
// must leave this list (the test fails until it does), so the list only shrinks.
const NOT_IN_THE_PROGRAM_YET: string[] = [];

async function pageCommands(): Promise<string[]> {
  const host = installFakeHost();
  const methods = Object.values(api) as ((...a: unknown[]) => Promise<unknown>)[];
  await Promise.allSettled(methods.map((m) => m([], {}, {}, {})));
  return [...new Set(host.names())].sort();
}

describe("the page and the program name the same commands", () => {
  it("every command the program answers is one the page calls", async () => {
    const page = new Set(await pageCommands());
    expect(programCommands().filter((c) => !page.has(c))).toEqual([]);
  });

  it("the page's commands the program lacks are exactly the ones listed as not there yet", async () => {
    const program = new Set(programCommands());
    const missing = (await pageCommands()).filter((c) => !program.has(c));
    expect(missing).toEqual([...NOT_IN_THE_PROGRAM_YET].sort());
  });
});
