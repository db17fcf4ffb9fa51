// The rows every settings section is made of: a label with its hint beside the control,
// and a switch bound to one preference.

import type { ReactNode } from "react";
import { usePrefs, type Prefs } from "../../stores/prefs";

export function Row({ label, hint, block, children }: { label: string; hint?: ReactNode; block?: boolean; children: ReactNode }) {
  return (
    <div className={`settings-row${block ? " block" : ""}`}>
      <div className="settings-label">
        <div>{label}</div>
        {hint && <div className="settings-hint">{hint}</div>}
      </div>
      <div className="settings-control">{children}</div>
    </div>
  );
}

export const Switch = ({ label, pref }: { label: string; pref: keyof Prefs }) => {
  const on = usePrefs((s) => s[pref] as boolean);
  return <input type="checkbox" role="switch" aria-label={label} checked={on} onChange={(e) => usePrefs.getState().set({ [pref]: e.target.checked } as Partial<Prefs>)} />;
};
