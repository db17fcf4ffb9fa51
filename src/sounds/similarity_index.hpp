#pragma once

// The in-memory similarity index: the library's feature vectors standardised per
// dimension (z-scores against the library's own mean and deviation), so that one
// weighted Euclidean distance compares two sounds, plus the per-sample facts that
// searches filter on and the sound map draws. Built once, never changed, shared
// read-only.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "records/enumerations.hpp"
#include "records/feature_blob.hpp"

namespace vesk::sounds {

// Dimensions 0..58 of a feature vector enter distances; 59 (centroid) and 60 (level)
// don't.
inline constexpr std::size_t kIndexDims = 59;

// One analysed sample as the library delivers it, in ascending id.
struct FeatureRow {
    std::array<float, records::kFeatureCount> features{};
    std::optional<std::string> category;
    std::int64_t id = 0;
    std::uint8_t kind = 0;  // 0 one-shot, 1 loop, 2 MIDI file
    std::int64_t source_id = 0;
};

// Category codes: 0 Kick, 1 Snare/Clap, 2 Hat, 3 Perc/Drums, 4 Bass, 5 melodic,
// 6 Vocal, 7 FX, 8 none or anything else (exact, case-sensitive).
inline constexpr std::uint8_t kNoCategory = 8;
std::uint8_t category_index_from_name(std::optional<std::string_view> category);

// The 59 per-dimension weights of an aspect, adding up to about 1; all zero for key,
// tempo and subdivision.
const std::array<float, kIndexDims>& aspect_weights(records::Aspect aspect);

// Sample id to row: a binary search over the ids when they ascend (as the library
// delivers them), else a hash map.
class RowLookup {
  public:
    RowLookup() = default;
    explicit RowLookup(std::span<const std::int64_t> ids);
    std::optional<std::size_t> find(std::int64_t id) const;
    bool contains(std::int64_t id) const { return find(id).has_value(); }
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }

  private:
    std::vector<std::int64_t> ids_;
    bool sorted_ = true;
    std::unordered_map<std::int64_t, std::size_t> map_;
};

struct SimilarityIndex {
    std::vector<std::int64_t> ids;
    std::vector<std::uint8_t> kinds;
    std::vector<std::int64_t> source_ids;
    std::vector<std::uint8_t> categories;
    std::vector<float> centroids;  // feature value 59, unchanged
    std::vector<float> levels;     // feature value 60, unchanged
    std::vector<float> matrix;     // n x 59 z-values, row-major
    std::array<float, kIndexDims> means{};
    std::array<float, kIndexDims> deviations{};
    base::Clock::time_point built_at{};
    RowLookup row_of_id;
    std::uint64_t key = 0;
    std::array<float, 4> scales{1, 1, 1, 1};  // overall, timbre, pitch, envelope

    std::size_t size() const { return ids.size(); }
    // The distance scale of an aspect; other aspects use the overall scale.
    float scale_for(records::Aspect aspect) const;
};

// Never fails; no rows give an empty index. `clock` is read for built_at once the
// matrix is complete.
SimilarityIndex build_similarity_index(std::vector<FeatureRow> rows, std::uint64_t key,
                                       const base::Clock& clock = base::system_clock());

// The 59 z-values of row `row` (< size()).
std::span<const float> matrix_row(const SimilarityIndex& index, std::size_t row);

// sqrt(w_d) * z_d for each dimension whose weight is above 0, in ascending order
// (59, 30, 15 or 14 values; none for key, tempo and subdivision).
std::vector<float> aspect_row(const SimilarityIndex& index, std::size_t row,
                              records::Aspect aspect);
// The same for any 59 z-values, written to `out` (which must hold enough room);
// returns the count written.
std::size_t aspect_values(std::span<const float> z, records::Aspect aspect, float* out);
// How many values aspect_row gives for the aspect.
std::size_t aspect_row_length(records::Aspect aspect);

// Dimensions first .. end-1 of `values` standardised: a missing or non-finite value
// gives 0, else (x - mean) / deviation in single precision, clamped to [-6, 6].
std::vector<float> zscore_vector(std::span<const float> values, std::span<const float> means,
                                 std::span<const float> deviations, std::size_t first,
                                 std::size_t end);

// sqrt(sum over d = 0..58 of w_d * (a_d - b_d)^2), single precision, ascending d.
float weighted_distance(std::span<const float> a, std::span<const float> b,
                        std::span<const float, kIndexDims> weights);

// The xorshift step of the scale estimate.
inline std::uint64_t xorshift_step(std::uint64_t s) noexcept {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

// One draw of the scale estimate: advances `state` twice and yields the weighted
// distance of the two rows drawn, or nothing when they are the same row.
std::optional<float> sample_pair_distance(const SimilarityIndex& index, std::uint64_t& state,
                                          std::span<const float, kIndexDims> weights);

}  // namespace vesk::sounds
