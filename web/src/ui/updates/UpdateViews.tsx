// The update indicator, the update and what's-new cards, and the Updates section of
// Settings. The change notes dialog is in ReleaseNotes.tsx, loaded when first opened.

import { RefreshCw } from "lucide-react";
import { useHostFeatures } from "../../host/features";
import { usePrefs } from "../../stores/prefs";
import { useView } from "../../stores/view";
import { useUpdates } from "./updateStore";
import { plainText, firstSentence, type Release } from "./versions";
import { RELEASES, useWhatsNew } from "./whatsNewStore";

export const PRODUCT_NAME = "Brimloft Rururazer";

const percent = (p: number) => `${Math.round(p * 100)}`;

export function UpdateIndicator() {
  const { status, version, progress, restart } = useUpdates();
  if (status === "downloading")
    return (
      <div
        className={`update-bar${progress === null ? " pulsing" : ""}`}
        title={`Downloading ${PRODUCT_NAME} ${version}${progress === null ? "…" : ` — ${percent(progress)}%`}`}
        role="progressbar"
        aria-valuenow={progress === null ? undefined : Math.round(progress * 100)}
      >
        <span style={{ width: progress === null ? "100%" : `${progress * 100}%` }} />
      </div>
    );
  if (status === "ready" || status === "installing")
    return (
      <button
        type="button"
        className="icon-button"
        disabled={status === "installing"}
        aria-label={status === "installing" ? "Restarting…" : `Restart to update to ${PRODUCT_NAME} ${version}`}
        title={status === "installing" ? "Restarting…" : `Restart to update to ${PRODUCT_NAME} ${version}`}
        onClick={() => void restart()}
      >
        <RefreshCw size={16} />
      </button>
    );
  return null;
}

export function UpdateNotice() {
  const { status, version, dismissed, dismiss, restart } = useUpdates();
  if ((status !== "ready" && status !== "installing") || dismissed) return null;
  const installing = status === "installing";
  return (
    <div className="status-card" role="status">
      <h3>
        {PRODUCT_NAME} {version} is ready
      </h3>
      <p>Restart to start using it. Your library and settings stay as they are.</p>
      <div className="status-card-buttons">
        <button type="button" className="button" disabled={installing} onClick={dismiss}>
          Later
        </button>
        <button type="button" className="button primary" disabled={installing} onClick={() => void restart()}>
          {installing ? "Restarting…" : "Restart"}
        </button>
      </div>
    </div>
  );
}

const releasesOf = (versions: string[]) => RELEASES.filter((r) => versions.includes(r.version));
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function whatsNewText(unread: Release[]): string {
  const good = unread.flatMap((r) => r.changes.good)[0];
  if (good) return `Good to know: ${firstSentence(plainText(good.text))}`;
  return plainText(unread[0]?.headline ?? "");
}

export function whatsNewSummary(unread: Release[], since: string | null): string {
  if (since !== null && unread.length > 1) return `${plural(unread.length, "update", "updates")} since ${since}`;
  const count = (k: "new" | "improved" | "fixed") => unread.reduce((n, r) => n + r.changes[k].length, 0);
  const parts = [];
  if (count("new")) parts.push(`${count("new")} new`);
  if (count("improved")) parts.push(`${count("improved")} improved`);
  if (count("fixed")) parts.push(plural(count("fixed"), "fix", "fixes"));
  return parts.join(" · ");
}

export function WhatsNewNotice() {
  const w = useWhatsNew();
  const mini = useView((s) => s.mini);
  const updateShown = useUpdates((s) => (s.status === "ready" || s.status === "installing") && !s.dismissed);
  if (!w.notice || !w.current || mini || updateShown) return null;
  const unread = releasesOf(w.unread);
  return (
    <div className="status-card" role="status" aria-label={`What's new in ${PRODUCT_NAME} ${w.current}`}>
      <h3>
        You're on {PRODUCT_NAME} {w.current}
      </h3>
      <p className="clamp-3">{whatsNewText(unread)}</p>
      <p className="dim">{whatsNewSummary(unread, w.since)}</p>
      <div className="status-card-buttons">
        <button type="button" className="button" onClick={w.later}>
          Later
        </button>
        <button type="button" className="button primary" onClick={w.show}>
          See what's new
        </button>
      </div>
    </div>
  );
}

// The framework's answer when this build was made without an address to look for updates.
export const NO_UPDATE_ADDRESS = "Updater does not have any endpoints set.";
export const NO_UPDATES_HINT = `Updates aren't set up for this build of ${PRODUCT_NAME}, so it can't look for a new version.`;

export function updateHint(status: string, version: string | null, progress: number | null, error: string | null = null): string | null {
  switch (status) {
    case "checking":
      return "Checking for updates…";
    case "current":
      return "You're on the latest version.";
    case "downloading":
      return `Downloading ${PRODUCT_NAME} ${version}…${progress === null ? "" : ` ${percent(progress)}%`}`;
    case "ready":
      return `${PRODUCT_NAME} ${version} is ready. Restart to start using it.`;
    case "installing":
      return "Restarting…";
    case "error":
      if (error === NO_UPDATE_ADDRESS) return NO_UPDATES_HINT;
      return "Couldn't check for updates. Check your connection and try again.";
    default:
      return null;
  }
}

export function UpdatesSection({ Row }: { Row: (p: { label: string; hint?: string | null; children: React.ReactNode }) => React.ReactNode }) {
  const u = useUpdates();
  const current = useWhatsNew((s) => s.current);
  const autoUpdate = usePrefs((s) => s.autoUpdate);
  // A build without an address to look at can neither check nor check by itself: it
  // says so, and offers neither.
  const updates = useHostFeatures((s) => s.features?.updates !== false);
  const restartable = u.status === "ready" || u.status === "installing";
  return (
    <>
      <Row label={current ? `${PRODUCT_NAME} ${current}` : PRODUCT_NAME} hint={updates ? updateHint(u.status, u.version, u.progress, u.error) : NO_UPDATES_HINT}>
        <button
          type="button"
          className={`button${restartable ? " primary" : ""}`}
          disabled={!updates || u.status === "checking" || u.status === "downloading" || u.status === "installing"}
          title={u.status === "error" && u.error !== NO_UPDATE_ADDRESS ? (u.error ?? undefined) : undefined}
          onClick={() => void (restartable ? u.restart() : u.check(false))}
        >
          {restartable ? "Restart to update" : "Check for updates"}
        </button>
      </Row>
      {updates && (
        <Row label="Check automatically" hint="Looks for a new version when Brimloft Rururazer opens and downloads it in the background. Nothing installs until you restart.">
          <input type="checkbox" role="switch" aria-label="Check automatically" checked={autoUpdate} onChange={(e) => usePrefs.getState().set({ autoUpdate: e.target.checked })} />
        </Row>
      )}
      <Row label="What's new" hint="What changed in each version, newest first.">
        <button type="button" className="button" onClick={() => useWhatsNew.getState().show()}>
          Open
        </button>
      </Row>
    </>
  );
}
