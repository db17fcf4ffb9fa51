#pragma once

// The library as the searches read it: its feature rows and tempo-and-key rows in the
// forms of the index and of compatible tracks, and compatible tracks for songs.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "records/enumerations.hpp"
#include "records/sample.hpp"
#include "records/similar.hpp"
#include "sounds/compatible_tracks.hpp"
#include "sounds/similarity_index.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::sounds {

// The library's feature rows and tempo-and-key rows in the index's own form.
base::Result<std::vector<FeatureRow>> library_feature_rows(db::Db& db, bool songs);
base::Result<std::vector<TempoKeyRow>> library_tempo_key_rows(db::Db& db);

// Songs compatible with a library track (`target`) or an outside profile.
base::Result<records::Similar> find_compatible_tracks(db::Db& db,
                                                      const std::optional<records::Sample>& target,
                                                      const MusicalProfile& profile,
                                                      records::Aspect aspect,
                                                      std::optional<std::int64_t> source_filter,
                                                      std::optional<std::int64_t> limit);

}  // namespace vesk::sounds
