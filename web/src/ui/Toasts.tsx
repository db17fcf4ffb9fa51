import { CircleAlert, X } from "lucide-react";
import { useBrowser } from "../stores/browser";
import { runToastAction, useToasts } from "../stores/toasts";

export function Toasts() {
  const toasts = useToasts((s) => s.toasts);
  const dismiss = useToasts((s) => s.dismiss);
  const manyPicked = useBrowser((s) => s.picked.length > 1);
  return (
    <div className="toasts" role="status" aria-live="polite" style={{ bottom: manyPicked ? 336 : 280 }}>
      {toasts.map((t) => (
        <div key={t.id} className={`toast ${t.tone}`} data-testid="toast">
          {t.tone === "error" && <CircleAlert size={16} className="toast-icon" aria-hidden />}
          <span className="toast-message">{t.message}</span>
          {t.action && (
            <button type="button" className="link-button" onClick={() => runToastAction(t)}>
              {t.action.label}
            </button>
          )}
          <button type="button" className="icon-button" aria-label="Dismiss" onClick={() => dismiss(t.id)}>
            <X size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
