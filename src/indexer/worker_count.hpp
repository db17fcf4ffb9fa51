#pragma once

#include <optional>

namespace vesk::indexer {

// Processors this process may run on (its CPU affinity); none when unknown.
std::optional<unsigned> available_parallelism();

// Analysis workers for that many processors: half, at least 1 and at most 6; 2 when
// the count is unknown.
unsigned analysis_worker_count(std::optional<unsigned> processors);

}  // namespace vesk::indexer
