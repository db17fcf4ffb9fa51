// The mini player's record strip: the record button, the compact meter and status, the
// source, and a switch that shows the takes in place of the samples.

import { useRecord } from "../../stores/record";
import { MeterWithWords, ProblemCard, RecordButton, SourceButton, useSource } from "./RecordControls";
import { TakeRow, useShownTakes } from "./TakesList";
import "../../styles/record.css";

export function RecordStrip() {
  const hasSource = useSource() !== null;
  const problem = useRecord((s) => s.problem !== null);
  const miniTakes = useRecord((s) => s.miniTakes);
  const shown = useShownTakes();
  return (
    <section className="record-strip" aria-label="Record">
      <div className="record-strip-top">
        <RecordButton compact />
        {problem ? <ProblemCard compact /> : <MeterWithWords compact />}
      </div>
      {hasSource ? (
        <div className="record-strip-bottom">
          <SourceButton compact />
          <button
            type="button"
            className="button small"
            aria-pressed={miniTakes}
            title={miniTakes ? "Back to the samples" : "Show all your takes in place of the samples"}
            onClick={() => useRecord.getState().setMiniTakes(!miniTakes)}
          >
            Takes {shown.length}
          </button>
        </div>
      ) : (
        <div className="record-strip-bottom">
          <SourceButton compact />
          <span className="record-strip-hint">Pick what to record, then press R.</span>
        </div>
      )}
      {!miniTakes && shown.length > 0 && <TakeRow take={shown[0]} compact waveWidth={0} />}
    </section>
  );
}
