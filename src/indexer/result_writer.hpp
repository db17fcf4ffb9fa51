#pragma once

// The one thread that stores analysis results: outcomes are gathered into batches of
// up to 64, stored in one transaction each, at once when a priority result arrives,
// and after 0.3 s without a new outcome.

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
    std::function<void(std::size_t)> on_batch;  // sizes of the batches handled, for tests
};

// Runs until every outcome sender is gone; a batch still gathering is then dropped
// (its rows stay pending and are queued again by the next scan).
void run_result_writer(IndexerShared& shared, base::Receiver<OutcomeMsg> outcomes,
                       const WriterOptions& options = {});

}  // namespace vesk::indexer
