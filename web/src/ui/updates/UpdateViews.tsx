// The update indicator, the update and what's-new cards, the change notes dialog, and the
// Updates section of Settings.

import { ChevronRight, RefreshCw } from "lucide-react";
import { Fragment, useEffect, useRef, useState } from "react";
import { usePrefs } from "../../stores/prefs";
import { useView } from "../../stores/view";
import { Dialog } from "../Dialog";
import { useUpdates } from "./updateStore";
import { inlineParts, plainText, firstSentence, type Change, type Release } from "./versions";
import { RELEASES, useWhatsNew } from "./whatsNewStore";

const PRODUCT_NAME = "Brimloft Rururazer";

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

function Rich({ text }: { text: string }) {
  return (
    <>
      {inlineParts(text).map((p, i) =>
        p.kind === "keys" ? (
          <span key={i} className="keycaps">
            {p.keys.map((k, j) => (
              <kbd key={j}>{k}</kbd>
            ))}
          </span>
        ) : p.kind === "code" ? (
          <code key={i}>{p.text}</code>
        ) : p.kind === "bold" ? (
          <strong key={i}>{p.text}</strong>
        ) : (
          <Fragment key={i}>{p.text}</Fragment>
        ),
      )}
    </>
  );
}

const Inline = ({ c }: { c: Change }) => (
  <>
    {c.name && (
      <>
        <strong>
          <Rich text={c.name} />
        </strong>
        :{" "}
      </>
    )}
    <Rich text={c.text} />
  </>
);

function ReleaseView({ r, expanded, toggle, tag, first }: { r: Release; expanded: boolean; toggle: () => void; tag: string | null; first: boolean }) {
  return (
    <section className="release">
      <button type="button" className="release-head" aria-expanded={expanded} onClick={toggle} data-first-release={first || undefined}>
        <ChevronRight size={14} className={expanded ? "open" : undefined} />
        <span>
          {PRODUCT_NAME} {r.version}
        </span>
        {tag && <span className="release-tag">{tag}</span>}
        <span className="release-date">{r.date}</span>
      </button>
      {!expanded && r.headline && <p className="release-line">{plainText(r.headline)}</p>}
      {expanded && (
        <div className="release-body">
          {r.headline && (
            <p>
              <Rich text={r.headline} />
            </p>
          )}
          {r.changes.good.length > 0 && (
            <div className="good-to-know">
              <h4>Good to know</h4>
              {r.changes.good.map((c, i) => (
                <p key={i}>
                  <Inline c={c} />
                </p>
              ))}
            </div>
          )}
          {(["new", "improved"] as const).map(
            (k) =>
              r.changes[k].length > 0 && (
                <div key={k}>
                  <h4>{k === "new" ? "New" : "Improved"}</h4>
                  <ul className="release-list">
                    {r.changes[k].map((c, i) => (
                      <li key={i}>
                        {c.name && (
                          <div className="release-entry-name">
                            <Rich text={c.name} />
                          </div>
                        )}
                        <div>
                          <Rich text={c.text} />
                        </div>
                      </li>
                    ))}
                  </ul>
                </div>
              ),
          )}
          {r.changes.fixed.length > 0 && (
            <div>
              <h4>Fixed</h4>
              <ul className="release-fixes">
                {r.changes.fixed.map((c, i) => (
                  <li key={i}>
                    <Inline c={c} />
                  </li>
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
    </section>
  );
}

export function WhatsNewDialog() {
  const w = useWhatsNew();
  const back = useRef<Element | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  useEffect(() => {
    if (!w.open) return;
    back.current = document.activeElement;
    const start = w.unread.length ? w.unread : RELEASES[0] ? [RELEASES[0].version] : [];
    setExpanded(new Set(start));
    requestAnimationFrame(() => box.current?.querySelector<HTMLElement>("[data-first-release]")?.focus());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [w.open]);
  if (!w.open) return null;
  const close = () => {
    w.close();
    (back.current as HTMLElement | null)?.focus?.();
  };
  return (
    <Dialog title="What's new" width={580} onClose={close}>
      <button type="button" className="button dialog-close" aria-label="Close What's new" onClick={close}>
        Close
      </button>
      <div ref={box} className="releases">
        {RELEASES.length === 0 && <p className="dim">No notes yet.</p>}
        {RELEASES.map((r, i) => (
          <ReleaseView
            key={r.version}
            r={r}
            first={i === 0}
            expanded={expanded.has(r.version)}
            tag={r.version === w.current ? "Installed" : w.unread.includes(r.version) ? "New to you" : null}
            toggle={() =>
              setExpanded((s) => {
                const n = new Set(s);
                if (n.has(r.version)) n.delete(r.version);
                else n.add(r.version);
                return n;
              })
            }
          />
        ))}
      </div>
    </Dialog>
  );
}

export function updateHint(status: string, version: string | null, progress: number | null): string | null {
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
      return "Couldn't check for updates. Check your connection and try again.";
    default:
      return null;
  }
}

export function UpdatesSection({ Row }: { Row: (p: { label: string; hint?: string | null; children: React.ReactNode }) => React.ReactNode }) {
  const u = useUpdates();
  const current = useWhatsNew((s) => s.current);
  const autoUpdate = usePrefs((s) => s.autoUpdate);
  const restartable = u.status === "ready" || u.status === "installing";
  return (
    <>
      <Row label={current ? `${PRODUCT_NAME} ${current}` : PRODUCT_NAME} hint={updateHint(u.status, u.version, u.progress)}>
        <button
          type="button"
          className={`button${restartable ? " primary" : ""}`}
          disabled={u.status === "checking" || u.status === "downloading" || u.status === "installing"}
          title={u.status === "error" ? (u.error ?? undefined) : undefined}
          onClick={() => void (restartable ? u.restart() : u.check(false))}
        >
          {restartable ? "Restart to update" : "Check for updates"}
        </button>
      </Row>
      <Row label="Check automatically" hint="Looks for a new version when Brimloft Rururazer opens and downloads it in the background. Nothing installs until you restart.">
        <input type="checkbox" role="switch" aria-label="Check automatically" checked={autoUpdate} onChange={(e) => usePrefs.getState().set({ autoUpdate: e.target.checked })} />
      </Row>
      <Row label="What's new" hint="What changed in each version, newest first.">
        <button type="button" className="button" onClick={() => useWhatsNew.getState().show()}>
          Open
        </button>
      </Row>
    </>
  );
}
