// Of texts given longest first, the first whose measured width fits; the last when none
// does, and the first while there is no room measured yet.
export function fittingText(texts: string[], room: number, measure: (text: string) => number | null): string {
  if (texts.length === 0) return "";
  if (!(room > 0)) return texts[0];
  for (const text of texts) {
    const width = measure(text);
    if (width === null) return texts[0];
    if (width <= room) return text;
  }
  return texts[texts.length - 1];
}

let canvas: HTMLCanvasElement | null = null;

// The width of `text` in the element's font, or null where the page cannot measure.
export function measureIn(el: Element, text: string): number | null {
  canvas ??= typeof document !== "undefined" ? document.createElement("canvas") : null;
  const ctx = canvas?.getContext?.("2d");
  if (!ctx) return null;
  const style = getComputedStyle(el);
  ctx.font = style.font || `${style.fontSize} ${style.fontFamily}`;
  return ctx.measureText(text).width;
}
