import { useBrowser } from "../stores/browser";
import { usePrefs } from "../stores/prefs";
import { rowFacts } from "./MiniPlayer";
import { useResultList } from "./rows";
import { dragRow, sampleContextMenu } from "./sampleActions";

// The full window's list of results (names and facts so far).
export function SampleList() {
  const { parentRef, virtualizer, items, total } = useResultList(40, 12);
  return (
    <div ref={parentRef} style={{ position: "absolute", inset: 0, overflow: "auto" }} data-testid="sample-list" role="listbox" aria-label="Samples">
      {total === 0 ? (
        <div className="list-empty">Nothing matches. Try fewer words.</div>
      ) : (
        <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
          {items.map((item) => (
            <div key={item.key} style={{ position: "absolute", top: 0, left: 0, right: 0, height: 40, transform: `translateY(${item.start}px)` }}>
              <ListRow index={item.index} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function ListRow({ index }: { index: number }) {
  const row = useBrowser((s) => s.rowAt(index));
  const selected = useBrowser((s) => s.selectedIndex === index);
  const bpmFixed = usePrefs((s) => s.bpmFixed);
  if (!row) {
    return (
      <div className="sample-row" style={{ height: 40 }}>
        <div className="placeholder-bar" />
      </div>
    );
  }
  const b = useBrowser.getState;
  return (
    <div
      className={`sample-row${selected ? " selected" : ""}${row.online === false ? " offline" : ""}`}
      style={{ height: 40 }}
      role="option"
      aria-selected={selected}
      data-sample-row={index}
      draggable={row.online !== false}
      onClick={() => b().selectRow(row, index)}
      onContextMenu={(e) => {
        e.preventDefault();
        b().selectRow(row, index, { play: false });
        sampleContextMenu(e.clientX, e.clientY, row);
      }}
      onDragStart={(e) => {
        e.preventDefault();
        b().selectRow(row, index, { play: false });
        void dragRow(row);
      }}
    >
      <span className="ellipsis" style={{ flex: 1 }}>
        {row.name}
      </span>
      <span className="facts">{rowFacts(row, bpmFixed)}</span>
    </div>
  );
}
