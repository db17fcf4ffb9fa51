/*
 * Answers requests for a header plan from one process-wide list keyed by the fstat state of the
 * open file, and walks the file only on a miss. The key is taken before the walk and the plan
 * stored under it, so a write during the walk that moves the file's times leaves the plan under a
 * key that later opens do not match. The lock covers the list operations but not the walk, so two
 * threads may walk the same file at once, and the later insert replaces the earlier.
 */
#include "decode/header_plan_cache.hpp"

#include <sys/stat.h>

#include "meta/written_end.hpp"

namespace vesk::decode {
namespace {

constexpr std::size_t kCachedPlans = 64;

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

HeaderPlanCache& process_cache() {
    // Never destroyed: analysis workers that are not joined at exit may still open files.
    static HeaderPlanCache& cache = *new HeaderPlanCache(kCachedPlans);
    return cache;
}

}  // namespace

std::optional<FileKey> file_key(const FileHandle& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
        return std::nullopt;
    return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
                   nanoseconds(st.st_ctim)};
}

std::optional<HeaderRepair> HeaderPlanCache::find(const FileKey& key) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.splice(entries_.begin(), entries_, it);
            return entries_.front().second;
        }
    }
    return std::nullopt;
}

void HeaderPlanCache::insert(const FileKey& key, HeaderRepair plan) {
    std::lock_guard lock(mutex_);
    // Dropping the old entry first keeps one entry per key, so replacing a plan in a full list
    // pushes no other file out.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            break;
        }
    }
    entries_.emplace_front(key, std::move(plan));
    if (entries_.size() > capacity_)
        entries_.pop_back();
}

HeaderRepair header_repair_of(const FileHandle& file, std::uint64_t length) {
    const auto key = file_key(file);
    // The plan depends on `length`, but the key holds only the file's own size. When the two
    // differ, the plan is neither looked up nor stored.
    if (key && key->size == length) {
        if (auto cached = process_cache().find(*key))
            return std::move(*cached);
    }
    HeaderRepair plan = plan_header_repair(
        length,
        [&file](std::uint64_t offset, std::span<std::uint8_t> out) {
            return file.read_exact_at(offset, out);
        },
        meta::FileHoles{[&file, length](std::uint64_t from) {
                            return meta::next_written(file.fd(), from, length);
                        },
                        [&file, length] {
                            return meta::written_end(file.fd(), length);
                        }});
    if (key && key->size == length)
        process_cache().insert(*key, plan);
    return plan;
}

}  // namespace vesk::decode
