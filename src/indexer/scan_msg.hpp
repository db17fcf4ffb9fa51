#pragma once

// The work the scan thread is asked to do, one message at a time.

#include <cstdint>
#include <filesystem>
#include <variant>
#include <vector>

namespace vesk::indexer {

namespace scan {

// Look at the whole source again: online check, full walk, folder watcher.
struct Source {
    std::int64_t source_id = 0;
};

// Look at these changed files and folders of one source.
struct Paths {
    std::vector<std::filesystem::path> paths;
    std::int64_t source_id = 0;
    bool space_retry = false;  // folders whose listing found no space, tried again
};

// Delete the rows under the source's excluded folders and folders with excluded names.
struct Prune {
    std::int64_t source_id = 0;
};

}  // namespace scan

using ScanMsg = std::variant<scan::Source, scan::Paths, scan::Prune>;

// The source a message is about.
std::int64_t scan_msg_source(const ScanMsg& msg);

}  // namespace vesk::indexer
