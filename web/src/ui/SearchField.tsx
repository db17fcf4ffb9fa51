import { Search } from "lucide-react";
import { forwardRef } from "react";
import { useBrowser } from "../stores/browser";

interface Props {
  placeholder: string;
  label?: string;
}

// The search text goes to the browser at once; the query follows after a short pause.
export const SearchField = forwardRef<HTMLInputElement, Props>(function SearchField({ placeholder, label }, ref) {
  const text = useBrowser((s) => s.text);
  const setText = useBrowser((s) => s.setText);
  return (
    <div className="search-field">
      <Search size={14} className="search-icon" aria-hidden />
      <input
        ref={ref}
        type="text"
        value={text}
        placeholder={placeholder}
        aria-label={label ?? placeholder}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
      />
      <kbd>CtrlK</kbd>
    </div>
  );
});
