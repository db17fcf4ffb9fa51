#include "indexer/job_queue.hpp"

#include <mutex>

namespace vesk::indexer {

void queue_analysis_jobs(IndexerShared& shared, std::span<const AnalysisJob> jobs) {
    std::lock_guard lock(shared.in_flight_mu);
    for (const auto& job : jobs) {
        const auto [it, inserted] =
            shared.in_flight.try_emplace(job.id, InFlightEntry{job, job.reanalysis});
        if (!inserted)
            continue;
        shared.total.fetch_add(1);
        if (job.reanalysis)
            shared.refresh.fetch_add(1);
        // Unbounded: never blocks under the lock. A failed send leaves the entry,
        // which a later priority request or the writer's flush can still clear.
        (void)shared.job_tx.send(job.id);
    }
    shared.progress_dirty.store(true);
}

std::optional<AnalysisJob> take_analysis_job(IndexerShared& shared, std::int64_t id) {
    std::lock_guard lock(shared.in_flight_mu);
    const auto it = shared.in_flight.find(id);
    if (it == shared.in_flight.end() || !it->second.job)
        return std::nullopt;
    std::optional<AnalysisJob> job = std::move(it->second.job);
    it->second.job.reset();
    return job;
}

void request_analysis_now(IndexerShared& shared, std::int64_t id) {
    {
        std::lock_guard lock(shared.priority_slot.mu);
        shared.priority_slot.id = id;
    }
    shared.priority_slot.wake.notify_one();
}

}  // namespace vesk::indexer
