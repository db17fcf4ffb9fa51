// The welcome screen's add button for the number of ticked suggestions.
export function addButton(ticked: number): { label: string; disabled: boolean } {
  return { label: ticked === 1 ? "Add this folder" : `Add ${ticked} folders`, disabled: ticked === 0 };
}
