import { Search, X } from "lucide-react";
import { forwardRef } from "react";
import { useBrowser } from "../stores/browser";

interface Props {
  placeholder: string;
  label?: string;
  hint?: string;
}

// The search text goes to the browser at once; the query follows after a short pause.
export const SearchField = forwardRef<HTMLInputElement, Props>(function SearchField({ placeholder, label, hint = "CtrlK" }, ref) {
  const text = useBrowser((s) => s.text);
  const setText = useBrowser((s) => s.setText);
  return (
    <div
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
        placeholder={placeholder}
        aria-label={label ?? placeholder}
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
