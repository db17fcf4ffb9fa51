#pragma once

// The searches as the commands run them against the library: the cached index of the
// library's current state, the timbre search for a recorded sound, and compatible
// tracks for songs.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/thread_pool.hpp"
#include "records/enumerations.hpp"
#include "records/sample.hpp"
#include "records/similar.hpp"
#include "sounds/compatible_tracks.hpp"
#include "sounds/similarity_cache.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::sounds {

// The library's feature rows and tempo-and-key rows in the index's own form.
base::Result<std::vector<FeatureRow>> library_feature_rows(db::Db& db, bool songs);
base::Result<std::vector<TempoKeyRow>> library_tempo_key_rows(db::Db& db);

// The index of the library as it is now (change counter: the library's generation).
base::Result<SharedIndex> similarity_index(SimilarityCache& cache, db::Db& db, bool songs,
                                           base::ElasticPool& blocking,
                                           const base::Clock& clock = base::system_clock());

// Timbre search for a recording's 61-value feature vector.
base::Result<records::Similar> similar_from_recording(
    SimilarityCache& cache, db::Db& db, base::ElasticPool& blocking,
    std::span<const float> recorded, records::Aspect aspect,
    std::optional<std::int64_t> source_filter, std::optional<std::int64_t> limit, bool songs,
    const base::Clock& clock = base::system_clock());

// Songs compatible with a library track (`target`) or an outside profile.
base::Result<records::Similar> find_compatible_tracks(db::Db& db,
                                                      const std::optional<records::Sample>& target,
                                                      const MusicalProfile& profile,
                                                      records::Aspect aspect,
                                                      std::optional<std::int64_t> source_filter,
                                                      std::optional<std::int64_t> limit);

}  // namespace vesk::sounds
