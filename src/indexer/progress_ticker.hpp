#pragma once

// The ticker turns the indexer's counters and dirty flags into the interface's
// events: "index-progress" at most every 250 ms and only after a change,
// "library-changed" at most once a second (at the next tick after a priority result),
// a "take-notice" when indexing pauses for want of space, the listings that found no
// space tried again (every 5 s), and the periodic online check of the sources every
// 80 ticks.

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

inline constexpr std::uint64_t kSpaceRetryTicks = 20;

// The work of one tick after its sleep; `tick` counts the ticks so far and is raised.
// Listings that found no space are tried again every `space_retry_ticks` ticks.
void ticker_tick(IndexerShared& shared, std::uint64_t& tick, const EventEmitter& emit,
                 const std::function<void()>& check_sources_online,
                 std::uint64_t space_retry_ticks = kSpaceRetryTicks);

// Sleeps a period and ticks, for the program's life; listings that found no space are
// tried again every `space_retry` (at least every tick).
[[noreturn]] void run_ticker(IndexerShared& shared, EventEmitter emit, base::Clock& clock,
                             std::function<void()> check_sources_online,
                             std::chrono::milliseconds space_retry);

}  // namespace vesk::indexer
