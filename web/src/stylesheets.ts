// A stylesheet whose load failed (a connection dropped on a busy machine) leaves the page
// unstyled for good: the browser never asks for it again, and the interface then lays out
// without its rules (canvases sized by their own drawing, dialogs in the flow under the
// list). Each sheet missing when the page starts is asked for again, a few times.

const TRIES = 4;
const PAUSE_MS = 250;

export function reloadMissingStylesheets(doc: Document = document): void {
  for (const link of doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')) {
    if (!hasRules(link)) askAgain(link, TRIES);
  }
}

// A failed load still leaves the browser an empty sheet, whose rules it will not show.
function hasRules(link: HTMLLinkElement): boolean {
  try {
    return (link.sheet?.cssRules.length ?? 0) > 0;
  } catch {
    return false;
  }
}

// A copy of the link beside it; the original goes once the copy has loaded. (A sheet
// still on its way when this runs is then loaded twice, which costs one request.)
function askAgain(link: HTMLLinkElement, left: number): void {
  const again = link.cloneNode(false) as HTMLLinkElement;
  again.addEventListener("load", () => link.remove(), { once: true });
  again.addEventListener(
    "error",
    () => {
      again.remove();
      if (left > 1) setTimeout(() => askAgain(link, left - 1), PAUSE_MS);
    },
    { once: true },
  );
  link.after(again);
}
