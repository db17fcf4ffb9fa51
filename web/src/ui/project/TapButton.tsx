// Tap along to set the project tempo; four dots count the beats.

import { tapDots } from "../../music/tapTempo";
import { tap, useTaps } from "./tempo";

export function TapButton() {
  const lit = useTaps((s) => tapDots(s.counter));
  return (
    <button type="button" className="tap-button" title="Tap along to set the tempo (T)" onClick={() => tap()}>
      <span>Tap</span>
      <span className="tap-dots" aria-hidden>
        {[1, 2, 3, 4].map((i) => (
          <span key={i} className={i <= lit ? "lit" : undefined} />
        ))}
      </span>
    </button>
  );
}
