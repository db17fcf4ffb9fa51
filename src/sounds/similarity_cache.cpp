/*
 * Serves a similarity index from the cache slot or has a new one built, and runs the timbre search
 * for an outside vector on an index it is given. A request compares its key and the held index's
 * age; on a miss the runner loads and builds, and a successful result replaces the held one.
 */
#include "sounds/similarity_cache.hpp"

#include <chrono>
#include <utility>

#include "sounds/ranking.hpp"

namespace vesk::sounds {

SharedIndex SimilarityCache::current() const {
    std::lock_guard lock(mu_);
    return index_;
}

void SimilarityCache::replace(SharedIndex index) {
    std::lock_guard lock(mu_);
    index_ = std::move(index);
}

base::Result<SharedIndex> similarity_index(SimilarityCache& cache, std::uint64_t change_counter,
                                           bool songs, const FeatureRowLoader& load,
                                           const BlockingRunner& run_blocking,
                                           const base::Clock& clock) {
    const std::uint64_t key = similarity_cache_key(change_counter, songs);
    if (SharedIndex held = cache.current()) {
        if (held->key == key)
            return held;
        const auto age =
            std::chrono::duration_cast<std::chrono::seconds>(clock.now() - held->built_at);
        // The lowest key bit is the songs flag, so held key 10 can serve key 12 but not 13. The
        // age is cut to whole seconds: 2.9 s counts as 2 and passes, 3.0 s does not.
        if (held->key % 2 == key % 2 && age.count() < 3)
            return held;
    }
    // The loader and clock are captured by reference, so the runner must finish the build before
    // this call returns.
    base::Result<SharedIndex> built =
        run_blocking([&load, &clock, songs, key]() -> base::Result<SharedIndex> {
            VESK_TRY_ASSIGN(auto rows, load(songs));
            return std::make_shared<const SimilarityIndex>(
                build_similarity_index(std::move(rows), key, clock));
        });
    if (!built)
        return built;
    cache.replace(*built);
    return built;
}

base::Result<records::Similar> similar_from_index(db::Db& db, const SimilarityIndex& index,
                                                  std::span<const float> recorded,
                                                  records::Aspect aspect,
                                                  std::optional<std::int64_t> source_filter,
                                                  std::optional<std::int64_t> limit,
                                                  std::int64_t described, std::int64_t pending) {
    records::Similar result;
    result.described = described;
    result.pending = pending;
    // Standardising with the index's own means and deviations puts the vector on the same footing
    // as the matrix rows.
    const auto z = zscore_vector(recorded, index.means, index.deviations, 0, kIndexDims);
    // The limit applies before samples are loaded, so a deleted sample shortens the result instead
    // of making room for the next row.
    const auto ranked =
        rank_similar_vector(index, z, aspect, similarity_limit(limit), source_filter);
    VESK_TRY_ASSIGN(result.items, scored_rows(db, index, ranked));
    if (result.items.empty())
        result.message = kNothingAnalysedMessage;
    return result;
}

}  // namespace vesk::sounds
