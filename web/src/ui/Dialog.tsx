import { useEffect, useRef, type FormEvent, type ReactNode } from "react";

interface Props {
  title: string;
  width: number;
  alert?: boolean;
  onClose: (() => void) | null; // null: the dialog cannot be closed this way
  onSubmit?: () => void; // a form: Enter submits
  children: ReactNode;
}

// The modal shell: a backdrop in the overlay colour, the dialog centred on it.
export function Dialog({ title, width, alert, onClose, onSubmit, children }: Props) {
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && onClose) {
        e.stopPropagation();
        onClose();
      }
    };
    el.addEventListener("keydown", onKey);
    return () => el.removeEventListener("keydown", onKey);
  }, [onClose]);
  const body = onSubmit ? (
    <form
      onSubmit={(e: FormEvent) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <h2>{title}</h2>
      {children}
    </form>
  ) : (
    <>
      <h2>{title}</h2>
      {children}
    </>
  );
  return (
    <div className="backdrop" onMouseDown={() => onClose?.()}>
      <div
        ref={ref}
        className="dialog"
        role={alert ? "alertdialog" : "dialog"}
        aria-modal="true"
        aria-label={title}
        style={{ width }}
        onMouseDown={(e) => e.stopPropagation()}
      >
        {body}
      </div>
    </div>
  );
}
