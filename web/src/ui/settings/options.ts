// The option lists of the settings dialog's selects.

import { OWN_PORT_NAME } from "../../stores/midi";

export interface Option {
  value: string;
  label: string;
  disabled?: boolean;
}

// The program's own port first (an empty value), or a prompt to pick one while none is
// chosen; a chosen port that is gone, marked; then every port.
export function portOptions(ports: string[], ownPort: boolean, chosen: string | null): Option[] {
  const out: Option[] = [];
  if (ownPort) out.push({ value: "", label: `${OWN_PORT_NAME} (made by ${OWN_PORT_NAME})` });
  else if (!chosen) out.push({ value: "", label: ports.length ? "Pick a port" : "No MIDI ports", disabled: true });
  const others = ports.filter((p) => !(ownPort && p === OWN_PORT_NAME));
  if (chosen && !others.includes(chosen)) out.push({ value: chosen, label: `${chosen} (not connected)` });
  for (const p of others) out.push({ value: p, label: p });
  return out;
}

// Names typed into the "Leave out folders named" field: split on commas, trimmed.
export function namesFrom(text: string): string[] {
  return text
    .split(",")
    .map((s) => s.trim())
    .filter(Boolean);
}
