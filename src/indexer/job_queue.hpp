#pragma once

// The analysis queue: each sample is in flight at most once, from queueing until the
// writer handled its outcome, and its job is handed to exactly one analyser.

#include <cstdint>
#include <optional>
#include <span>

#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

// Queues the jobs in order, dropping those whose sample is already in flight; counts
// `total` (and `refresh` for re-analyses) and sends each new id to the workers.
void queue_analysis_jobs(IndexerShared& shared, std::span<const AnalysisJob> jobs);

// The job of an id in flight whose job nobody took yet; it is taken out, the entry
// stays until the writer removes it.
std::optional<AnalysisJob> take_analysis_job(IndexerShared& shared, std::int64_t id);

// Puts the sample into the priority slot (replacing the one there) and wakes the
// priority analyser. Only a sample still waiting in the queue is affected.
void request_analysis_now(IndexerShared& shared, std::int64_t id);

}  // namespace vesk::indexer
