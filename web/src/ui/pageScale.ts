// The interface scale where the host cannot zoom the page (a browser tab): the root
// element zooms itself and is sized so that, zoomed, it fills the viewport exactly.

export function applyPageScale(root: HTMLElement | null, scale: number, viewport: { width: number; height: number }): void {
  if (!root) return;
  if (scale === 1) {
    root.style.removeProperty("zoom");
    root.style.removeProperty("width");
    root.style.removeProperty("height");
    return;
  }
  root.style.setProperty("zoom", String(scale));
  root.style.width = `${viewport.width / scale}px`;
  root.style.height = `${viewport.height / scale}px`;
}
