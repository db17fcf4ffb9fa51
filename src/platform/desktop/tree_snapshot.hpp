#pragma once

// What a folder tree looked like at one moment, for watching where the file system
// sends no change events: two snapshots are compared, contents never are.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::platform::desktop {

struct EntryStamp {
    bool folder = false;
    std::int64_t size = 0;      // files only
    std::int64_t mtime_ns = 0;  // files only: a folder's own time changes with its entries
    friend bool operator==(const EntryStamp&, const EntryStamp&) = default;
};

// Entry path (as text) -> stamp, for everything below the root (the root excluded).
using TreeSnapshot = std::unordered_map<std::string, EntryStamp>;

// Follows symbolic links; a folder reached a second time (a link loop or a second link
// to it) is not listed again. Unreadable entries are left out.
TreeSnapshot take_snapshot(const std::filesystem::path& root);

// The paths that appeared, vanished or changed between the two, sorted.
std::vector<std::filesystem::path> snapshot_changes(const TreeSnapshot& before,
                                                    const TreeSnapshot& after);

}  // namespace vesk::platform::desktop
