// The "Renders" row of Saved sounds: how much the Renders folder holds, and clearing it.

import { useEffect, useState, type ReactNode } from "react";
import { Choice } from "../controls";
import { askToClearRenders, CLEAR_CHOICES, clearButtonText, loadRendersUsage, setOf, usageHint, type ClearChoice, type RendersUsage } from "./renders";

type RowProps = { label: string; hint?: ReactNode; block?: boolean; children: ReactNode };

// Loads once the saved-sounds folder is known (`folder`), and again when it changes.
export function RendersRow({ Row, folder }: { Row: (p: RowProps) => ReactNode; folder: string | null }) {
  const [usage, setUsage] = useState<RendersUsage | null>(null);
  const [choice, setChoice] = useState<ClearChoice>("month");
  const [clearing, setClearing] = useState(false);
  useEffect(() => {
    if (folder === null) return;
    let live = true;
    void loadRendersUsage().then((u) => live && u && setUsage(u));
    return () => {
      live = false;
    };
  }, [folder]);
  const nothing = !usage || !setOf(usage, choice).files;
  return (
    <Row label="Renders" hint={usageHint(usage)} block>
      <>
        <Choice small label="Renders to clear" value={choice} onChange={setChoice} options={CLEAR_CHOICES} />
        <button type="button" className="button" disabled={clearing || nothing} onClick={() => usage && askToClearRenders(usage, choice, setClearing, setUsage)}>
          {clearButtonText(usage, choice, clearing)}
        </button>
      </>
    </Row>
  );
}
