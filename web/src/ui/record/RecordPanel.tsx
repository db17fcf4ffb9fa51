// The record panel on the right of the main window: what to record, the meter, the
// record button and options, and the takes.

import { X } from "lucide-react";
import { useEffect } from "react";
import { useRecord } from "../../stores/record";
import { useRecordSettings } from "../../stores/recordSettings";
import { MeterWithWords, ProblemCard, RecordButton, RecordOptions, SourceButton, SourceChooser, useSource } from "./RecordControls";
import { RetentionNote, TakesHeader, TakesList } from "./TakesList";
import "../../styles/record.css";

export function RecordPanel() {
  const hasSource = useSource() !== null;
  const problem = useRecord((s) => s.problem !== null);
  useEffect(() => {
    if (!useRecordSettings.getState().settings) void useRecordSettings.getState().loadSettings();
  }, []);
  return (
    <aside className="record-panel" aria-label="Record">
      <header className="record-header">
        <h2>Record</h2>
        <button type="button" className="icon-button" aria-label="Close (Esc)" title="Close (Esc)" onClick={() => useRecord.getState().setOpen(false)}>
          <X size={16} />
        </button>
      </header>
      <div className="record-top">
        {!hasSource ? (
          <SourceChooser />
        ) : (
          <>
            <SourceButton />
            {problem ? <ProblemCard /> : <MeterWithWords />}
            <div className="record-main">
              <RecordButton />
              <RecordOptions />
            </div>
          </>
        )}
      </div>
      <div className="record-bottom">
        <TakesHeader />
        <TakesList />
        <RetentionNote />
      </div>
    </aside>
  );
}
