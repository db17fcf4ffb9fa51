#pragma once

// The read-only library commands: pages of samples, every matching id, samples by id,
// the filter panel's counts and the library statistics. All read the database's
// reader connection and change nothing.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

// Adds "query_samples", "query_ids", "get_sample", "get_samples", "get_facets" and
// "library_stats".
void register_library_queries(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
