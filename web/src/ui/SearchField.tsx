import { Search, X } from "lucide-react";
import { forwardRef, useEffect, useRef, useState } from "react";
import { useBrowser } from "../stores/browser";
import { fittingText, measureIn } from "./fittingText";

interface Props {
  // One hint, or hints longest first, of which the longest that fits shows.
  placeholder: string | string[];
  label?: string;
  hint?: string;
}

// The search text goes to the browser at once; the query follows after a short pause.
export const SearchField = forwardRef<HTMLInputElement, Props>(function SearchField({ placeholder, label, hint = "CtrlK" }, ref) {
  const text = useBrowser((s) => s.text);
  const setText = useBrowser((s) => s.setText);
  const frame = useRef<HTMLDivElement | null>(null);
  const hints = typeof placeholder === "string" ? [placeholder] : placeholder;
  const shown = useFittingHint(frame, hints);
  return (
    <div
      ref={frame}
      className="search-field"
      // The whole frame is the field: a press beside the text puts the cursor in it.
      onMouseDown={(e) => {
        const input = e.currentTarget.querySelector("input");
        if (e.target === input || (e.target as Element).closest("button")) return;
        e.preventDefault();
        input?.focus();
      }}
    >
      <Search size={14} className="search-icon" aria-hidden />
      <input
        ref={ref}
        type="text"
        value={text}
        placeholder={shown}
        aria-label={label ?? hints[0]}
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        autoComplete="off"
        onChange={(e) => setText(e.target.value)}
      />
      {text ? (
        <button type="button" className="search-clear" aria-label="Clear search" title="Clear search" onClick={() => setText("")}>
          <X size={12} />
        </button>
      ) : (
        <kbd>{hint}</kbd>
      )}
    </div>
  );
});

// The longest hint that fits the field's text box, measured again as the field resizes
// and once the page's fonts have loaded.
function useFittingHint(frame: React.RefObject<HTMLDivElement | null>, hints: string[]): string {
  const key = hints.join("\n");
  const [shown, setShown] = useState(hints[0]);
  useEffect(() => {
    const input = frame.current?.querySelector("input");
    const list = key.split("\n");
    if (!input) return;
    const fit = () => {
      const style = getComputedStyle(input);
      const room = input.clientWidth - parseFloat(style.paddingLeft || "0") - parseFloat(style.paddingRight || "0");
      setShown(fittingText(list, room, (text) => measureIn(input, text)));
    };
    fit();
    let live = true;
    void document.fonts?.ready.then(() => live && fit());
    if (typeof ResizeObserver === "undefined") return () => void (live = false);
    const ro = new ResizeObserver(fit);
    ro.observe(input);
    return () => {
      live = false;
      ro.disconnect();
    };
  }, [frame, key]);
  return shown;
}
