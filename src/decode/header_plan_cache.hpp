#pragma once

// The header plans of the files opened last, so that opening a file again (its
// analysis, then a play that opens it twice, then its waveform) does not walk its
// chunks again. A plan is kept under the file's identity and state: device, inode,
// size, and the times of its last modification and last change, so any write to the
// file (or a rename over it) gives it another key.

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

#include "decode/header_repair.hpp"
#include "decode/patched_file_source.hpp"

namespace vesk::decode {

struct FileKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    friend bool operator==(const FileKey&, const FileKey&) = default;
};

// The key of an open file; nothing when it cannot be read.
std::optional<FileKey> file_key(const FileHandle& file);

// A small cache of plans, the most recently used first; safe to share between threads.
class HeaderPlanCache {
  public:
    explicit HeaderPlanCache(std::size_t capacity) : capacity_(capacity) {}

    std::optional<HeaderRepair> find(const FileKey& key);
    // Adds or replaces the plan of `key`; the least recently used goes past the capacity.
    void insert(const FileKey& key, HeaderRepair plan);

  private:
    std::mutex mutex_;
    std::list<std::pair<FileKey, HeaderRepair>> entries_;
    std::size_t capacity_;
};

// The plan for `file` of `length` bytes: the cached one of the same file in the same
// state, else a walk (whose plan is then kept).
HeaderRepair header_repair_of(const FileHandle& file, std::uint64_t length);

}  // namespace vesk::decode
