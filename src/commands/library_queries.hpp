#pragma once

// The read-only library commands: pages of samples, every matching id, samples by id,
// the filter panel's counts, the library statistics and the indexing progress. All
// read the database's reader connection or the indexer's counters and change nothing.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

// Adds "query_samples", "query_ids", "get_sample", "get_samples", "get_facets",
// "library_stats" and "index_progress".
void register_library_queries(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
