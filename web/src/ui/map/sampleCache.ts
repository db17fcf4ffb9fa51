// Sample records for hover and audition: up to 2,000 by id, a fetch in flight shared;
// an id the library no longer has rejects.

import { api } from "../../api/commands";
import type { Sample } from "../../api/types";

const LIMIT = 2000;
const cache = new Map<number, Sample>();
const inFlight = new Map<number, Promise<Sample>>();

export const cachedSample = (id: number): Sample | undefined => cache.get(id);

export function fetchSample(id: number): Promise<Sample> {
  const have = cache.get(id);
  if (have) return Promise.resolve(have);
  const running = inFlight.get(id);
  if (running) return running;
  const p = api
    .sample(id)
    .then((row: Sample | null) => {
      // A dot whose sample left the library since the map was made (the map reloads at
      // most every few seconds) has no record: nothing to name, play or pick.
      if (!row) throw "That sample isn't in the library any more";
      if (cache.size >= LIMIT) cache.clear();
      cache.set(id, row);
      return row;
    })
    .finally(() => inFlight.delete(id));
  inFlight.set(id, p);
  return p;
}
