#pragma once

// Find Similar by timbre: rows of the index ranked by their aspect-weighted distance
// to a target, the nearest kept, distances turned into similarities 0..1, and the
// ranked samples loaded from the library.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "records/enumerations.hpp"
#include "records/similar.hpp"
#include "sounds/similarity_index.hpp"

namespace vesk::db {
struct Db;
}

namespace vesk::sounds {

struct RankedCandidate {
    std::size_t row = 0;
    float score = 0;  // the distance while ranking, the similarity in the result
};

// The "limit" argument of the similarity commands: 40 when absent, else 1..200.
std::size_t similarity_limit(std::optional<std::int64_t> limit);

// Rows of the target's category group other than `target_row` (and of the source, when
// given), nearest first; `limit` 0 keeps all. Ties keep ascending row order.
std::vector<RankedCandidate> rank_similar(const SimilarityIndex& index, std::size_t target_row,
                                          records::Aspect aspect, std::size_t limit,
                                          std::optional<std::int64_t> source_filter);

// Every row (of the source, when given) against 59 z-values from outside the index.
std::vector<RankedCandidate> rank_similar_vector(const SimilarityIndex& index,
                                                 std::span<const float> target,
                                                 records::Aspect aspect, std::size_t limit,
                                                 std::optional<std::int64_t> source_filter);

// The ranked samples with their similarities, in ranked order; samples gone from the
// library since the index was built are left out.
base::Result<std::vector<records::ScoredRow>> scored_rows(db::Db& db, const SimilarityIndex& index,
                                                          std::span<const RankedCandidate> ranked);

}  // namespace vesk::sounds
