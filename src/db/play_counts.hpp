#pragma once

// The play counter's queue: plays are counted behind the caller, one at a time in the
// order they came, so a writer connection that is busy for long (an index run) never
// holds up the one who played. One worker, started when a play comes, gone when idle.

#include <cstdint>
#include <memory>

namespace vesk::db {

struct Db;

// Queues one play of the sample (record_play in sample_edits.hpp); a count that fails,
// or cannot be queued, is said as a diagnostic.
void record_play_later(std::shared_ptr<Db> db, std::int64_t id);

// Returns once every play queued so far is counted (or its count has failed).
void wait_for_recorded_plays();

}  // namespace vesk::db
