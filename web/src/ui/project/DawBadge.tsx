// "DAW" beside the tempo while the project tempo follows the DAW's clock.

import type { ClockStatus } from "../../api/types";
import { clockStatusText, useMidiClock } from "../../stores/midi";

export function dawBadgeText(status: ClockStatus): string {
  const help = status.state === "waiting" || status.state === "off" ? " The steps for your DAW are in Settings › MIDI out." : "";
  return clockStatusText(status) + help;
}

export function DawBadge() {
  const follow = useMidiClock((s) => s.clock?.follow === true);
  const status = useMidiClock((s) => s.status);
  if (!follow) return null;
  const text = dawBadgeText(status);
  return (
    <span className={`daw-badge${status.state === "running" ? " running" : ""}`} role="status" aria-label={text} title={text}>
      DAW
    </span>
  );
}
