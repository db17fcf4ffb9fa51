import { useEffect, useRef, useState } from "react";
import { CategoryBar } from "./CategoryBar";
import { OPEN_FILTERS_EVENT } from "../api/events";
import { FilterBar } from "./FilterBar";
import { FilterPanel } from "./FilterPanel";
import type { Section } from "./filterText";
import { SampleList } from "./SampleList";
import { SelectionBar } from "./SelectionBar";
import { PreviewPanel } from "./preview/PreviewPanel";

// The list view: categories and filters above the sample list, and the filter pop-up.
export function BrowsePane() {
  const [panel, setPanel] = useState<{ section: Section | null; anchor: HTMLElement | null } | null>(null);
  const restore = useRef<HTMLElement | null>(null);
  const filtersAnchor = useRef<HTMLDivElement | null>(null);

  const open = (section: Section | null, anchor: HTMLElement | null) => {
    restore.current = document.activeElement as HTMLElement | null;
    setPanel({ section, anchor: anchor ?? filtersAnchor.current?.querySelector<HTMLElement>(".filters-button") ?? null });
  };

  useEffect(() => {
    const onOpen = () => open(null, null);
    window.addEventListener(OPEN_FILTERS_EVENT, onOpen);
    return () => window.removeEventListener(OPEN_FILTERS_EVENT, onOpen);
  });

  const close = (giveBack: boolean) => {
    setPanel(null);
    const el = restore.current;
    restore.current = null;
    if (giveBack && el && el.isConnected) el.focus();
  };

  return (
    <>
      <CategoryBar />
      <div ref={filtersAnchor}>
        <FilterBar onOpenFilters={open} />
      </div>
      <div className="list-box">
        <SampleList />
        <SelectionBar />
      </div>
      <PreviewPanel />
      {panel && <FilterPanel section={panel.section} anchor={panel.anchor} onClose={close} />}
    </>
  );
}
