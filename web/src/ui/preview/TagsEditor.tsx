import { Plus, X } from "lucide-react";
import { useRef, useState } from "react";
import type { Sample } from "../../api/types";
import { api } from "../../api/commands";
import { useBrowser } from "../../stores/browser";
import { openMenuUnder, type MenuItem } from "../../stores/menu";
import { toastError } from "../../stores/toasts";

async function setUserTags(sample: Sample, tags: string[]): Promise<void> {
  try {
    const answer = (await api.setUserTags(sample.id, tags)) as { tags?: string[]; userTags?: string[] } | null;
    if (answer && Array.isArray(answer.tags) && Array.isArray(answer.userTags)) {
      useBrowser.getState().patchRow(sample.id, { tags: answer.tags, userTags: answer.userTags });
    }
  } catch (e) {
    toastError(e);
  }
}

const plural = (n: number) => `${n} more ${n === 1 ? "tag" : "tags"}`;

// The sample's tags as chips: user tags can be removed, new ones added.
export function TagsEditor({ sample, limit }: { sample: Sample; limit: number }) {
  const [adding, setAdding] = useState(false);
  const handled = useRef(false);
  const users = new Set(sample.userTags);
  const shown = sample.tags.slice(0, limit);
  const hidden = sample.tags.slice(limit);
  const remove = (tag: string) => void setUserTags(sample, sample.userTags.filter((t) => t !== tag));
  const add = (text: string) => {
    const tag = text.trim();
    if (tag && !sample.userTags.includes(tag)) void setUserTags(sample, [...sample.userTags, tag]);
  };
  const moreMenu = (): MenuItem[] => {
    const auto = hidden.filter((t) => !users.has(t));
    const mine = hidden.filter((t) => users.has(t));
    const items: MenuItem[] = auto.map((t) => ({ label: t, disabled: true }));
    if (auto.length && mine.length) items.push("separator");
    for (const t of mine) items.push({ label: `Remove tag “${t}”`, onSelect: () => remove(t) });
    return items;
  };
  return (
    <span className="tags-editor">
      {shown.map((t) => (
        <span className="chip" key={t}>
          {t}
          {users.has(t) && (
            <button type="button" className="link-button" aria-label={`Remove tag ${t}`} onClick={() => remove(t)}>
              <X size={11} />
            </button>
          )}
        </span>
      ))}
      {hidden.length > 0 && (
        <button
          type="button"
          className="chip"
          title={hidden.join(", ")}
          aria-label={`${plural(hidden.length)}: ${hidden.join(", ")}`}
          onClick={(e) => {
            const el = e.currentTarget;
            openMenuUnder(el, moreMenu);
          }}
        >
          +{hidden.length}
        </button>
      )}
      {adding ? (
        <input
          className="tag-input"
          placeholder="tag"
          aria-label="New tag"
          autoFocus
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              handled.current = true;
              add(e.currentTarget.value);
              setAdding(false);
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              e.nativeEvent.stopImmediatePropagation();
              handled.current = true;
              setAdding(false);
            }
          }}
          onBlur={(e) => {
            if (!handled.current) add(e.currentTarget.value);
            handled.current = false;
            setAdding(false);
          }}
        />
      ) : (
        <button
          type="button"
          className="tag-add"
          onClick={() => {
            handled.current = false;
            setAdding(true);
          }}
        >
          <Plus size={11} aria-hidden /> Tag
        </button>
      )}
    </span>
  );
}
