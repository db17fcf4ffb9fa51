// Calls that steer the engine go out one at a time. The program runs every call as its
// own task, so a pause sent while a play is still on its way could reach the engine
// first: the engine would then play on under a page that shows it paused (or stay
// paused under a page that shows it playing). Each such call is sent once the one
// before it has answered, and at once when none is on its way.

type Send = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export function inOrder(send: Send) {
  let waiting = 0;
  let last: Promise<unknown> = Promise.resolve();
  return <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    const go = () => send(cmd, args) as Promise<T>;
    const call = waiting === 0 ? go() : last.then(go, go);
    waiting++;
    last = call.then(
      () => waiting--,
      () => waiting--,
    );
    return call;
  };
}
