#pragma once

// The ticker turns the indexer's counters and dirty flags into the interface's
// events: "index-progress" at most every 250 ms and only after a change,
// "library-changed" at most once a second (at the next tick after a priority result),
// a "take-notice" when indexing pauses for want of space, and the periodic online check
// of the sources every 80 ticks.

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/clock.hpp"
#include "indexer/event_emitter.hpp"
#include "indexer/indexer_shared.hpp"
#include "records/library_stats.hpp"

namespace vesk::indexer {

inline constexpr std::chrono::milliseconds kTickPeriod{250};

// Progress as the counters stand now; also the answer of the progress query.
records::IndexProgress current_index_progress(IndexerShared& shared);

// The work of one tick after its sleep; `tick` counts the ticks so far and is raised.
void ticker_tick(IndexerShared& shared, std::uint64_t& tick, const EventEmitter& emit,
                 const std::function<void()>& check_sources_online);

// Sleeps a period and ticks, for the program's life.
[[noreturn]] void run_ticker(IndexerShared& shared, EventEmitter emit, base::Clock& clock,
                             std::function<void()> check_sources_online);

}  // namespace vesk::indexer
