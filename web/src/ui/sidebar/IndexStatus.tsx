import { useLibrary } from "../../stores/library";
import { statusText } from "./indexStatus";

// The sidebar's footer: indexing progress, the library's size, the drives and watchers.
export function IndexStatus() {
  const progress = useLibrary((s) => s.progress);
  const stats = useLibrary((s) => s.stats);
  const sources = useLibrary((s) => s.sources);
  const t = statusText(progress, stats, sources);
  return (
    <div className="index-status" data-testid="index-status">
      <div className="index-status-top">
        <span className={`index-status-label${t.pulsing ? " pulsing" : ""}`} title={t.tooltip}>
          {t.label}
        </span>
        {t.right !== undefined && <span className="index-status-right">{t.right}</span>}
      </div>
      {t.ratio !== undefined && (
        <div className="index-status-bar">
          <div style={{ width: `${Math.max(0, Math.min(1, t.ratio)) * 100}%` }} />
        </div>
      )}
      <div className="index-status-line">{t.line}</div>
    </div>
  );
}
