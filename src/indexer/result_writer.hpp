#pragma once

// The one thread that stores analysis results: outcomes are gathered into batches of
// up to 64, stored in one transaction each, at once when a priority result arrives,
// and after 0.3 s without a new outcome. When the disk is full the batch is kept,
// with what arrives meanwhile, and tried again every 5 s while indexing pauses
// (storage_space.hpp).

#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>

#include "base/channel.hpp"
#include "db/analysis_queue.hpp"
#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

inline constexpr std::size_t kWriterBatch = 64;

// An outcome and whether the priority analyser made it.
using OutcomeMsg = std::pair<db::AnalysisOutcome, bool>;

struct WriterOptions {
    std::chrono::milliseconds quiet{300};
    // Between tries while the disk is full; the ticker tries listings that found no
    // space again as often (rounded down to its ticks).
    std::chrono::milliseconds space_retry{5000};
    std::function<void(std::size_t)> on_batch;   // sizes of the batches handled, for tests
    std::function<void(std::size_t)> on_held{};  // sizes of the batches kept, for tests
};

// Runs until every outcome sender is gone; a batch still gathering (or kept) is then
// dropped (its rows stay pending and are queued again by the next scan), and a pause
// ends.
void run_result_writer(IndexerShared& shared, base::Receiver<OutcomeMsg> outcomes,
                       const WriterOptions& options = {});

}  // namespace vesk::indexer
