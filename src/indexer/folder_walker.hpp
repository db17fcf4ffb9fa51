#pragma once

// A recursive folder walk that follows symbolic links without looping, keeps at most
// a few directories open, lets the caller skip an entry before it is entered, and
// keeps walking past errors while remembering which folders it could not list.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesk::indexer {

enum class EntryKind {
    Regular,    // a regular file (reached through links or not)
    Directory,  // a folder (reached through links or not)
    Other,      // devices, pipes, sockets, links whose target is missing
};

struct EntryInfo {
    EntryKind kind = EntryKind::Other;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtime = 0;             // whole Unix seconds, truncated; 0 before 1970
    std::optional<std::int64_t> birth;  // whole Unix seconds when the file system knows
};

struct WalkEntry {
    std::filesystem::path path;  // below the start, through links as named
    std::size_t depth = 0;       // 0 for the start
    EntryInfo info;
};

// Opens a folder for listing: a descriptor opened with O_DIRECTORY, or -1 with errno
// set. `at` is a directory descriptor or AT_FDCWD. Tests swap it to make a folder
// unreadable (root can open any folder) or to change the tree mid-walk.
using DirOpener = std::function<int(int at, const char* name)>;

struct WalkOptions {
    // true = skip the entry; a skipped folder is not entered.
    std::function<bool(const WalkEntry&)> skip;
    std::function<void(const WalkEntry&)> visit;
    DirOpener open_dir;  // empty: openat
    std::size_t max_open_dirs = 10;
};

struct WalkReport {
    // Folders whose listing failed or stopped early; what lies below them is unknown.
    std::vector<std::filesystem::path> unlisted;
    std::size_t loops = 0;           // links back to a folder being walked, not entered
    std::size_t pseudo_skipped = 0;  // proc, sys, dev and the like, not entered
    // Entries whose type could not be read although they may still be there (any
    // error but "no such file"); what they are is unknown.
    std::vector<std::filesystem::path> unreadable;
};

// Walks `start` (a folder or a file), reporting a folder before its contents, in no
// particular order. The start itself is reported at depth 0 and counts as unlisted
// when it cannot be read.
WalkReport walk_folder(const std::filesystem::path& start, const WalkOptions& options);

// Whether a file-system type (statfs f_type) is a kernel view of processes, devices or
// kernel state: walking one gives no samples and reading it can block or never end.
bool is_pseudo_file_system(long type);

// Whether `path` is a folder that can be opened and listed now, and its identity.
struct FolderIdentity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};
std::optional<FolderIdentity> readable_folder(const std::filesystem::path& path);

}  // namespace vesk::indexer
