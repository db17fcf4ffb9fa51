import { useEffect, useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useBrowser } from "../stores/browser";

// A virtual list over the browser's results: asks for the pages it shows, goes back to
// the top for every new query and keeps the selected row in view.
export function useResultList(rowHeight: number, overscan: number) {
  const parentRef = useRef<HTMLDivElement | null>(null);
  const total = useBrowser((s) => s.total);
  const queryKey = useBrowser((s) => s.queryKey);
  const selectedIndex = useBrowser((s) => s.selectedIndex);
  const virtualizer = useVirtualizer({
    count: total ?? 0,
    getScrollElement: () => parentRef.current,
    estimateSize: () => rowHeight,
    overscan,
  });
  const items = virtualizer.getVirtualItems();
  const first = items.length ? items[0].index : 0;
  const last = items.length ? items[items.length - 1].index : 0;
  useEffect(() => {
    if (total) useBrowser.getState().ensureRange(first, last);
  }, [first, last, total, queryKey]);
  useEffect(() => {
    virtualizer.scrollToOffset(0);
  }, [queryKey, virtualizer]);
  useEffect(() => {
    if (selectedIndex >= 0) virtualizer.scrollToIndex(selectedIndex, { align: "auto" });
  }, [selectedIndex, virtualizer]);
  return { parentRef, virtualizer, items, total };
}
