#pragma once

// Looking again at the files and folders a folder watcher reported: new and changed
// ones are walked, and rows are deleted only for what is surely gone ("no such file"
// while the source's folder is still there). A report of the root itself means "look
// at everything": the whole source is walked, or marked offline when its folder is
// gone or left empty.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "indexer/indexer_shared.hpp"

namespace vesk::indexer {

// Sorted component by component, without repeats and without paths at or below one
// already kept: of a folder and files inside it only the folder remains.
std::vector<std::filesystem::path> outermost_paths(std::vector<std::filesystem::path> paths);

// Handler of a Paths message (on the scan thread, under the scan lock). A source that
// is gone drops the paths.
void scan_changed_paths(IndexerShared& shared, std::int64_t source_id,
                        std::vector<std::filesystem::path> paths);

}  // namespace vesk::indexer
