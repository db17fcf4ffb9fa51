#pragma once

// The newest similarity index, kept for reuse. An index is handed out again while the
// library is unchanged, or changed but the index (with the same songs setting) is
// less than 3 whole seconds old, so a burst of changes is served by one index;
// otherwise a new one is built on the blocking pool, never under the slot's lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "records/enumerations.hpp"
#include "records/similar.hpp"
#include "sounds/similarity_index.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::sounds {

using SharedIndex = std::shared_ptr<const SimilarityIndex>;

// The cache slot; the lock guards only looking at and swapping the pointer.
class SimilarityCache {
  public:
    SharedIndex current() const;
    void replace(SharedIndex index);

  private:
    mutable std::mutex mu_;
    SharedIndex index_;
};

// change_counter * 2 + the songs flag.
inline std::uint64_t similarity_cache_key(std::uint64_t change_counter, bool songs) {
    return change_counter * 2 + (songs ? 1 : 0);
}

// The analysed samples' feature rows (only songs with the flag set), or the database's
// error.
using FeatureRowLoader = std::function<base::Result<std::vector<FeatureRow>>(bool songs)>;

// Runs the load and build away from the caller (the commands' blocking pool) and waits
// for its result; a failure of its own comes back as it is.
using IndexBuild = std::function<base::Result<SharedIndex>()>;
using BlockingRunner = std::function<base::Result<SharedIndex>(IndexBuild)>;

// The cached index when it may be reused, else loads and builds one through
// `run_blocking`, never under the slot's lock, and caches it. A failed load or build
// leaves the cache as it was.
base::Result<SharedIndex> similarity_index(SimilarityCache& cache, std::uint64_t change_counter,
                                           bool songs, const FeatureRowLoader& load,
                                           const BlockingRunner& run_blocking,
                                           const base::Clock& clock);

inline constexpr const char* kNothingAnalysedMessage = "No samples have been analyzed yet";

// The timbre search for a feature vector from outside the library (a file, a recording)
// on a given index: `described` and `pending` are the library's readiness counts.
// `limit` is the command's argument (40 when absent, else 1..200). No target; the
// message when nothing ranks.
base::Result<records::Similar> similar_from_index(db::Db& db, const SimilarityIndex& index,
                                                  std::span<const float> recorded,
                                                  records::Aspect aspect,
                                                  std::optional<std::int64_t> source_filter,
                                                  std::optional<std::int64_t> limit,
                                                  std::int64_t described, std::int64_t pending);

}  // namespace vesk::sounds
