// Sample records for hover and audition: up to 2,000 by id, a fetch in flight shared.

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
    .then((row) => {
      if (cache.size >= LIMIT) cache.clear();
      cache.set(id, row);
      return row;
    })
    .finally(() => inFlight.delete(id));
  inFlight.set(id, p);
  return p;
}
