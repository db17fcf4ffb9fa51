import { describe, expect, it, vi } from "vitest";
import { CLIP_CACHE_LIMIT, clipCacheKeys, loadClip } from "./midiClip";

describe("loadClip", () => {
  it("asks once per file and roll, keeps the 24 latest and forgets failures", async () => {
    const fetch = vi.fn(async (id: number) => ({ notes: [], beats: id, barBeats: 4, tracks: 1, channels: 1 }));
    expect((await loadClip({ id: 1, roll: "AAAA" }, fetch)).beats).toBe(1);
    await loadClip({ id: 1, roll: "AAAA" }, fetch);
    expect(fetch).toHaveBeenCalledTimes(1);
    await loadClip({ id: 1, roll: "BBBB" }, fetch);
    expect(fetch).toHaveBeenCalledTimes(2);

    for (let id = 2; id <= CLIP_CACHE_LIMIT + 1; id++) await loadClip({ id, roll: null }, fetch);
    expect(clipCacheKeys()).toHaveLength(CLIP_CACHE_LIMIT);
    expect(clipCacheKeys()).not.toContain("1|AAAA");

    const failing = vi.fn(() => Promise.reject(new Error("gone")));
    await expect(loadClip({ id: 99, roll: null }, failing)).rejects.toThrow("gone");
    expect(clipCacheKeys()).not.toContain("99|");
  });
});
