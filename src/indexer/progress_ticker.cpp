#include "indexer/progress_ticker.hpp"

#include <algorithm>
#include <mutex>

#include "base/json/writer.hpp"
#include "indexer/storage_space.hpp"

namespace vesk::indexer {

records::IndexProgress current_index_progress(IndexerShared& shared) {
    records::IndexProgress p;
    // A scan counts from when it is asked for until the analysis of what it listed is
    // queued, which is after its walk ends; files whose listing waits for space are
    // still to be looked at.
    p.scanning =
        shared.pending_scans->load() > 0 || shared.scanning.load() > 0 || listings_wait(shared);
    p.found = shared.found.load();
    p.done = shared.done.load();
    p.total = shared.total.load();
    {
        std::lock_guard lock(shared.watchers_mu);
        p.watching = shared.watchers.size();
    }
    const std::uint64_t refresh = shared.refresh.load();
    const std::uint64_t left = p.done > p.total ? 0 : p.total - p.done;
    p.refreshing = refresh > 0 && refresh >= left;
    return p;
}

void ticker_tick(IndexerShared& shared, std::uint64_t& tick, const EventEmitter& emit,
                 const std::function<void()>& check_sources_online,
                 std::uint64_t space_retry_ticks) {
    // A burst of work ended: back to idle, which the page sees as total 0.
    if (shared.total.load() != 0 && shared.pending_scans->load() == 0 && shared.scanning.load() == 0
        && !listings_wait(shared)) {
        bool idle = false;
        {
            std::lock_guard lock(shared.in_flight_mu);
            idle = shared.in_flight.empty();
        }
        if (idle) {
            shared.found.store(0);
            shared.done.store(0);
            shared.total.store(0);
            shared.progress_dirty.store(true);
        }
    }
    if (shared.progress_dirty.exchange(false)) {
        json::Writer w;
        records::write_index_progress_event(w, current_index_progress(shared));
        emit("index-progress", w.text());
    }
    if (shared.space_notice.exchange(false))
        emit("take-notice", storage_full_notice_json());
    ++tick;
    if (tick % std::max<std::uint64_t>(space_retry_ticks, 1) == 0 && retry_unlisted(shared))
        shared.progress_dirty.store(true);
    const bool landed = shared.priority_landed.exchange(false);
    if ((landed || tick % 4 == 0) && shared.library_dirty.exchange(false))
        emit("library-changed", "null");
    if (tick % 80 == 0 && check_sources_online)
        check_sources_online();
}

void run_ticker(IndexerShared& shared, EventEmitter emit, base::Clock& clock,
                std::function<void()> check_sources_online, std::chrono::milliseconds space_retry) {
    const auto retry_ticks = static_cast<std::uint64_t>(space_retry / kTickPeriod);
    std::uint64_t tick = 0;
    for (;;) {
        clock.sleep_for(kTickPeriod);
        ticker_tick(shared, tick, emit, check_sources_online, retry_ticks);
    }
}

}  // namespace vesk::indexer
