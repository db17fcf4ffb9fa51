#pragma once

// Dropping the rows that an exclusion made unwanted: rows in the source's excluded
// folders and in folders whose name is excluded. Runs on the scan thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

// The folders to clear, sorted and without repeats: the excluded dirs, and for each
// stored dir the prefix up to its first component whose name is excluded.
std::vector<std::string> folders_to_prune(std::span<const std::string> excluded_dirs,
                                          std::span<const std::string> stored_dirs,
                                          std::span<const std::string> excluded_names);

// Deletes the rows in and below those folders; errors are ignored, a source that
// can't be read prunes nothing.
void prune_excluded_folders(IndexerShared& shared, std::int64_t source_id);

}  // namespace vesk::indexer
