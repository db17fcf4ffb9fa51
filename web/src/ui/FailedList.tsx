// A search the program could not answer: the list says why, and no count shows, instead
// of an empty list under the count of the search before.

export const QUERY_FAILED = "Couldn't load the samples";

export function FailedList({ reason, compact = false }: { reason: string; compact?: boolean }) {
  return (
    <div className="list-empty" role="alert">
      {compact ? <p>{QUERY_FAILED}</p> : <h2>{QUERY_FAILED}</h2>}
      <p>{reason}</p>
    </div>
  );
}
