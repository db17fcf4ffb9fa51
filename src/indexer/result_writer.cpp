/*
 * Drains analysis outcomes from a channel into a batch, writes the batch to the database and then
 * settles the shared counters, flags and in-flight entries. The loop owns the batch and decides
 * when to store it; the helper does the storing and tells the loop whether the batch may be let
 * go. A batch refused for want of space stays in the loop, keeps growing and is offered again at a
 * deadline.
 */
#include "indexer/result_writer.hpp"

#include <mutex>
#include <vector>

#include "base/diagnostics.hpp"
#include "indexer/job_queue.hpp"
#include "indexer/storage_space.hpp"

namespace vesk::indexer {

namespace {

// Stores the batch and lets its jobs go; false, with nothing stored or changed, when
// the disk has no room for it.
bool store_batch(IndexerShared& shared, std::vector<db::AnalysisOutcome>& batch,
                 bool has_priority) {
    std::vector<std::int64_t> again;
    if (auto stored = db::store_analysis(*shared.db, batch)) {
        again = std::move(*stored);
    } else if (lacks_space(stored.error())) {
        if (pause_for_space(shared))
            base::diag("failed to store analysis: ", stored.error().message);
        return false;
    } else {
        // Any other failure falls through: nothing is requeued here, but the jobs still leave
        // in_flight and count as done, so the writer moves on to the next batch.
        base::diag("failed to store analysis: ", stored.error().message);
    }

    {
        std::lock_guard lock(shared.in_flight_mu);
        for (const auto& outcome : batch) {
            const auto it = shared.in_flight.find(outcome.id);
            if (it == shared.in_flight.end())
                continue;
            // The refresh count goes down once per in-flight entry marked as a reanalysis; erasing
            // that entry below keeps a repeated id from lowering it again.
            if (it->second.reanalysis)
                shared.refresh.fetch_sub(1);
            shared.in_flight.erase(it);
        }
    }

    // Rows whose file changed or moved while it was analysed go round again.
    if (!again.empty()) {
        std::vector<AnalysisJob> jobs;
        // The rows are read afresh, since the old path or file state no longer holds. An id whose
        // row is gone or does not read is skipped.
        for (const std::int64_t id : again)
            if (auto row = db::analysis_job_row(*shared.db, id); row && *row)
                jobs.push_back(std::move(**row));
        queue_analysis_jobs(shared, jobs);
    }

    shared.done.fetch_add(batch.size());
    shared.library_dirty.store(true);
    if (has_priority)
        shared.priority_landed.store(true);
    shared.progress_dirty.store(true);
    return true;
}

}  // namespace

void run_result_writer(IndexerShared& shared, base::Receiver<OutcomeMsg> outcomes,
                       const WriterOptions& options) {
    using Clock = std::chrono::steady_clock;
    std::vector<db::AnalysisOutcome> batch;
    batch.reserve(kWriterBatch);
    bool has_priority = false;
    bool held = false;  // the batch is kept for want of space, tried again at retry_at
    Clock::time_point retry_at;
    for (;;) {
        // While held, the wait ends at the fixed retry_at, so steady arrivals cannot put the retry
        // off. Otherwise each outcome starts a new quiet wait.
        auto next = held ? outcomes.recv_until(retry_at) : outcomes.recv_timeout(options.quiet);
        if (next) {
            const bool priority = next->second;
            batch.push_back(std::move(next->first));
            has_priority = has_priority || priority;
            // A held batch gathers until its deadline, priority or not. Otherwise a priority
            // outcome or a full batch goes on to the store: the 64th outcome makes 64 < 64 false.
            if (held ? Clock::now() < retry_at : !priority && batch.size() < kWriterBatch)
                continue;
        } else if (next.error() == base::RecvError::Disconnected) {
            end_space_pause(shared);
            return;
        } else if (batch.empty()) {
            continue;
        }
        if (!store_batch(shared, batch, has_priority)) {
            held = true;
            retry_at = Clock::now() + options.space_retry;
            if (options.on_held)
                options.on_held(batch.size());
            continue;
        }
        if (held) {
            held = false;
            end_space_pause(shared);
        }
        if (options.on_batch)
            options.on_batch(batch.size());
        batch.clear();
        has_priority = false;
    }
}

}  // namespace vesk::indexer
