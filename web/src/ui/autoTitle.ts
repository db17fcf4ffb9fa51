// Text cut off by an ellipsis shows its whole text as a tooltip.

export function installAutoTitles(doc: Document = document): () => void {
  const onOver = (event: Event) => {
    let el = event.target instanceof HTMLElement ? event.target : null;
    for (let i = 0; el && i <= 3; i++, el = el.parentElement) {
      if (getComputedStyle(el).textOverflow !== "ellipsis") continue;
      const auto = el.hasAttribute("data-auto-title");
      if (!auto && el.parentElement?.closest("[title], [data-no-auto-title]")) return;
      if (!auto && el.hasAttribute("title")) return;
      if (el.scrollWidth > el.clientWidth) {
        el.title = (el.textContent ?? "").replace(/\s+/g, " ").trim();
        el.setAttribute("data-auto-title", "");
      } else if (auto) {
        el.removeAttribute("title");
        el.removeAttribute("data-auto-title");
      }
      return;
    }
  };
  doc.addEventListener("mouseover", onOver, { passive: true });
  return () => doc.removeEventListener("mouseover", onOver);
}

// The web view's own menu shows only in text fields.
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) {
    return !["checkbox", "radio", "range", "button", "submit"].includes(target.type);
  }
  return false;
}
