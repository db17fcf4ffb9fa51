// The rename dialog: a pattern, its options and a preview of every new name.

import { useEffect, useMemo, useRef, useState } from "react";
import { api } from "../../api/commands";
import { errorText } from "../../api/errors";
import type { Sample } from "../../api/types";
import { usePrompt } from "../../stores/dialogs";
import { openMenuUnder, type MenuItem } from "../../stores/menu";
import { usePrefs } from "../../stores/prefs";
import { toast } from "../../stores/toasts";
import { Choice, Toggle } from "../controls";
import { Dialog } from "../Dialog";
import { grouped } from "../format";
import { addNumber, hasToken, PRESETS, previewRenames, removeToken, SAME_NAME, sameOptions, TOKENS, withDefaults, type RenameOptions, type TokenId } from "./engine";
import { renameMany, useRename } from "./renameStore";

const counted = (n: number, one: string, many: string) => `${grouped(n)} ${n === 1 ? one : many}`;

export function RenameDialog() {
  const rows = useRename((s) => s.rows);
  if (!rows) return null;
  return <RenameForm rows={rows} key={rows.map((r) => r.id).join(",")} />;
}

function RenameForm({ rows }: { rows: Sample[] }) {
  const collection = useRename((s) => s.collection);
  const close = useRename((s) => s.close);
  const [o, setO] = useState<RenameOptions>(() => {
    const start = withDefaults(usePrefs.getState().renamePattern);
    return rows.length === 1 ? { ...start, template: rows[0].name } : start;
  });
  const [dates, setDates] = useState<Record<number, number | null> | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement | null>(null);
  const set = (fields: Partial<RenameOptions>) => setO((prev) => ({ ...prev, ...fields }));

  useEffect(() => {
    let live = true;
    api.fileDates(rows.map((r) => r.id)).then(
      (list) => {
        if (!live) return;
        const out: Record<number, number | null> = {};
        for (const d of list as { id: number; created: number | null }[]) out[d.id] = d.created;
        setDates(out);
      },
      () => live && setDates({}),
    );
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.select();
    });
    return () => {
      live = false;
    };
  }, [rows]);

  const preview = useMemo(() => previewRenames(rows, o, collection, dates ?? {}), [rows, o, collection, dates]);
  const toRename = preview.filter((p) => !p.unchanged && !p.problem);
  const unchanged = preview.filter((p) => p.unchanged).length;
  const problems = preview.filter((p) => p.problem).length;
  const clash = preview.some((p) => p.problem === SAME_NAME) && !hasToken(o.template, "n");
  const ready = dates !== null;

  const toggleToken = (id: TokenId) => {
    if (hasToken(o.template, id)) {
      set({ template: removeToken(o.template, id) });
      requestAnimationFrame(() => {
        const el = field.current;
        if (el) el.setSelectionRange(el.value.length, el.value.length);
      });
      return;
    }
    const el = field.current;
    const start = el?.selectionStart ?? o.template.length;
    const end = el?.selectionEnd ?? start;
    const insert = `{${id}}`;
    set({ template: o.template.slice(0, start) + insert + o.template.slice(end) });
    requestAnimationFrame(() => {
      el?.focus();
      el?.setSelectionRange(start + insert.length, start + insert.length);
    });
  };

  const submit = async () => {
    if (busy || !ready || !toRename.length) return;
    const prefs = usePrefs.getState();
    const stored = rows.length === 1 ? { ...o, template: withDefaults(prefs.renamePattern).template } : o;
    prefs.set({ renamePattern: stored });
    setBusy(true);
    try {
      await renameMany(toRename.map((p) => ({ id: p.row.id, name: p.to })));
      close();
    } catch (e) {
      toast(errorText(e));
      setBusy(false);
    }
  };

  const presetsMenu = (): MenuItem[] => {
    const saved = usePrefs.getState().renamePresets;
    const savedMatch = saved.find((p) => sameOptions(p.pattern, o));
    const items: MenuItem[] = PRESETS.map((p) => ({
      label: p.label,
      hint: p.template,
      checked: !savedMatch && p.template === o.template,
      onSelect: () => set({ template: p.template }),
    }));
    if (saved.length) {
      items.push("separator");
      for (const p of saved) items.push({ label: p.name, hint: withDefaults(p.pattern).template, checked: savedMatch === p, onSelect: () => setO(withDefaults(p.pattern)) });
    }
    items.push("separator", {
      label: "Save as preset…",
      disabled: o.template.trim() === "",
      onSelect: () =>
        usePrompt.getState().ask({
          title: "Save as preset",
          placeholder: "Preset name",
          initial: savedMatch?.name ?? "",
          confirm: "Save",
          onSubmit: (name) => {
            const list = usePrefs.getState().renamePresets;
            const at = list.findIndex((p) => p.name.toLowerCase() === name.toLowerCase());
            const next = [...list];
            if (at >= 0) next[at] = { name, pattern: { ...o } };
            else next.push({ name, pattern: { ...o } });
            usePrefs.getState().set({ renamePresets: next });
            toast(`Saved the preset “${name}”`, "info");
          },
        }),
    });
    if (saved.length)
      items.push({
        label: "Delete preset",
        submenu: saved.map((p) => ({
          label: p.name,
          hint: withDefaults(p.pattern).template,
          onSelect: () => {
            const before = usePrefs.getState().renamePresets;
            usePrefs.getState().set({ renamePresets: before.filter((x) => x.name !== p.name) });
            toast(`Deleted the preset “${p.name}”`, "info", { label: "Undo", run: () => usePrefs.getState().set({ renamePresets: before }) });
          },
        })),
      });
    return items;
  };

  const uses = (id: TokenId) => hasToken(o.template, id);
  const title = rows.length === 1 ? "Rename file" : `Rename ${grouped(rows.length)} files`;
  const onClose = busy ? null : close;

  return (
    <Dialog title={title} width={700} onClose={onClose} onSubmit={() => void submit()}>
      <button type="button" className="button dialog-close" disabled={busy} onClick={close}>
        Close
      </button>
      <div className="rename-section">
        <div className="rename-label">
          New name <span className="dim">The extension stays as it is</span>
        </div>
        <div className="rename-pattern">
          <input ref={field} type="text" className="mono" aria-label="New name pattern" spellCheck={false} value={o.template} onChange={(e) => set({ template: e.target.value })} />
          <button type="button" className="button" aria-haspopup="menu" onClick={(e) => openMenuUnder(e.currentTarget, presetsMenu, "right", e.detail === 0)}>
            Presets
          </button>
        </div>
        <div className="rename-tokens">
          <span className="dim">Insert</span>
          {TOKENS.map((t) => {
            const unavailable = t.id === "collection" && collection === null;
            const on = uses(t.id);
            return (
              <button
                key={t.id}
                type="button"
                className={`category-chip${on ? " active" : ""}`}
                aria-pressed={on}
                disabled={unavailable}
                title={unavailable ? "Open a collection and select samples there to use its name" : on ? `${t.title}. Click again to take it out` : t.title}
                onClick={() => toggleToken(t.id)}
              >
                {t.label}
              </button>
            );
          })}
          <button type="button" className="button" disabled={o.template === ""} onClick={() => set({ template: "" })}>
            Clear
          </button>
        </div>
      </div>
      <div className="rename-options">
        <div className={`rename-option${uses("key") ? "" : " dim-row"}`}>
          <span className="rename-option-name">Key</span>
          <Choice
            label="Key style"
            value={o.keyStyle}
            onChange={(keyStyle) => set({ keyStyle })}
            options={[
              { value: "short", label: "F#m" },
              { value: "compact", label: "F#min" },
              { value: "abbrev", label: "F# Min" },
              { value: "long", label: "F# minor" },
              { value: "camelot", label: "11A", title: "Camelot" },
            ]}
          />
          <Toggle on={o.relativeMajor} label="Minor keys as their relative major (F#m → A)" onChange={(relativeMajor) => set({ relativeMajor })} />
        </div>
        <div className={`rename-option${uses("bpm") ? "" : " dim-row"}`}>
          <span className="rename-option-name">Tempo</span>
          <Choice
            label="Tempo style"
            value={o.bpmWhole ? "whole" : "stored"}
            onChange={(v) => set({ bpmWhole: v === "whole" })}
            options={[
              { value: "whole", label: "124", title: "Rounded to whole beats" },
              { value: "stored", label: "123.45", title: "As stored, up to two decimals" },
            ]}
          />
          <Toggle on={o.bpmSuffix} label="Add “BPM” after it (124 BPM)" onChange={(bpmSuffix) => set({ bpmSuffix })} />
        </div>
        <div className={`rename-option${uses("date") ? "" : " dim-row"}`}>
          <span className="rename-option-name">Date</span>
          <Choice
            label="Date style"
            value={o.dateStyle}
            onChange={(dateStyle) => set({ dateStyle })}
            options={[
              { value: "ymd", label: "2026-10-03" },
              { value: "compact", label: "20261003" },
              { value: "dmy", label: "03-10-2026" },
              { value: "mdy", label: "10-03-2026" },
            ]}
          />
        </div>
        <div className={`rename-option${uses("n") ? "" : " dim-row"}`}>
          <span className="rename-option-name">Number</span>
          <label className="dim">
            Start at{" "}
            <input
              type="number"
              className="rename-number"
              aria-label="First number"
              min={0}
              max={99999}
              defaultValue={o.numberFrom}
              onChange={(e) => {
                const v = Number(e.target.value);
                if (e.target.value.trim() === "" || !Number.isFinite(v)) return;
                set({ numberFrom: Math.max(0, Math.min(99999, Math.round(v))) });
              }}
            />
          </label>
          <Choice
            label="Number digits"
            value={o.numberDigits}
            onChange={(numberDigits) => set({ numberDigits })}
            options={[
              { value: 1, label: "1", title: "No zeros in front" },
              { value: 2, label: "01", title: "Two digits" },
              { value: 3, label: "001", title: "Three digits" },
            ]}
          />
          <Choice
            label="Count numbers"
            value={o.numberEach}
            onChange={(numberEach) => set({ numberEach })}
            options={[
              { value: "selection", label: "Across the selection", title: "One count through everything you're renaming, in the list's order" },
              { value: "folder", label: "In each folder", title: "Each folder starts again from the first number" },
            ]}
          />
        </div>
        <Toggle on={o.skipExisting} label="Leave out a tempo or key the name already has" onChange={(skipExisting) => set({ skipExisting })} />
      </div>
      <div className="rename-section">
        <div className="rename-label">
          Preview{" "}
          <span className="dim">
            {[`${counted(toRename.length, "file", "files")} to rename`, unchanged ? `${grouped(unchanged)} unchanged` : "", problems ? counted(problems, "problem", "problems") : ""].filter(Boolean).join(" · ")}
          </span>
          {clash && (
            <button type="button" className="link-button" onClick={() => set({ template: addNumber(o.template) })}>
              Add a number to tell them apart
            </button>
          )}
        </div>
        <div className="rename-preview" role="list" aria-label="Preview">
          {!ready ? (
            <p className="dim">Reading the files…</p>
          ) : (
            preview.slice(0, 300).map((p) => (
              <div key={p.row.id} role="listitem" className="rename-row">
                <span className="rename-from" title={p.row.path}>
                  {p.row.name}
                </span>
                <span aria-hidden>→</span>
                {p.problem ? (
                  <span className="rename-to">
                    {p.to || "—"} · <span className="danger-text">{p.problem}</span>
                  </span>
                ) : p.unchanged ? (
                  <span className="rename-to dim">Unchanged</span>
                ) : (
                  <span className="rename-to">
                    {p.to}.{p.row.ext}
                  </span>
                )}
              </div>
            ))
          )}
          {ready && preview.length > 300 && <p className="dim">and {grouped(preview.length - 300)} more</p>}
        </div>
      </div>
      <p className="dim rename-note">
        This renames the files on your drive. Favorites, tags and collections stay with them, and you can undo straight after. DAW projects that already use these files will look for them under their old
        names.
      </p>
      <div className="dialog-buttons">
        <button type="button" className="button" disabled={busy} onClick={close}>
          Cancel
        </button>
        <button type="submit" className="button primary" disabled={busy || !ready || !toRename.length}>
          {busy ? "Renaming…" : toRename.length ? `Rename ${counted(toRename.length, "file", "files")}` : "Rename"}
        </button>
      </div>
    </Dialog>
  );
}
