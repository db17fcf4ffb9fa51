// Settings › Keyboard: the table of shortcuts.

import { shortcutGroups } from "../keys/shortcuts";

const MOD = "Ctrl";
const ALT = "Alt";

export function KeyboardSection() {
  return (
    <>
      {shortcutGroups(MOD, ALT).map((g) => (
        <div key={g.title} className="shortcut-group">
          <h4>{g.title}</h4>
          <div className="shortcut-grid">
            {g.rows.map((r) => (
              <div key={r.text + r.keys.join()} className="shortcut-row">
                <span>{r.text}</span>
                <span className="keycaps">
                  {r.keys.map((k) => (
                    <kbd key={k}>{k}</kbd>
                  ))}
                </span>
              </div>
            ))}
          </div>
        </div>
      ))}
    </>
  );
}
