// Time from the start of the page's navigation to the first render of the sample list
// (its first answered query) on the browser host; the median of several fresh starts.
// VESK_PROGRAM names the program.

import { cleanUp, openPage, startProgram } from "../e2e/harness.mjs";

const runs = Number(process.env.RUNS ?? 5);
const times = [];
for (let i = 0; i < runs; i++) {
  const program = await startProgram();
  const view = await openPage(program);
  // The list has rendered once its first query answered: rows, or its empty text.
  const ms = await view.page.evaluate(
    () =>
      new Promise((resolve) => {
        const done = () =>
          document.querySelector("[data-testid='sample-list'] [data-sample-row], [data-testid='sample-list'] .list-empty, .welcome");
        const check = () => (done() ? resolve(performance.now()) : requestAnimationFrame(check));
        check();
      }),
  );
  times.push(ms);
  await view.context.close();
  await program.stop();
  cleanUp(program.home);
}
times.sort((a, b) => a - b);
console.log(`first list render: median ${times[Math.floor(times.length / 2)].toFixed(1)} ms, min ${times[0].toFixed(1)}, max ${times.at(-1).toFixed(1)} (${runs} starts)`);
