// The change notes dialog: every release, newest first, the unread ones open.

import { ChevronRight } from "lucide-react";
import { Fragment, useEffect, useRef, useState } from "react";
import { Dialog } from "../Dialog";
import { PRODUCT_NAME } from "./UpdateViews";
import { inlineParts, plainText, type Change, type Release } from "./versions";
import { RELEASES, useWhatsNew } from "./whatsNewStore";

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
