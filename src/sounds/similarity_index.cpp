/*
 * Turns feature rows into a matrix of z-scores and measures weighted distances between its rows. A
 * build takes means and deviations per dimension, standardises the rows, fills the per-row arrays
 * and the id lookup, and last estimates one distance scale for each of the four timbre aspects
 * from drawn pairs. Weights come from one table and are expanded once on first use, both as plain
 * weights and as square roots for compact rows. The order of the build matters, because each stage
 * reads what the one before it wrote.
 */
#include "sounds/similarity_index.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sounds/float_order.hpp"

namespace vesk::sounds {
namespace {

using records::Aspect;

// One run of dimensions, `first` included and `end` excluded, sharing a weight per aspect. Over
// the 59 dimensions each column sums to 1 up to rounding; for pitch, chroma gives 12 * 0.041667 =
// 0.5, the fundamental 0.3 and the last pair 2 * 0.1 = 0.2.
struct WeightGroup {
    std::size_t first;
    std::size_t end;
    float weights[4];  // overall, timbre, pitch, envelope
};

// Each dimension of a group gets the group's share divided by its size.
constexpr WeightGroup kGroups[] = {
    {0, 13, {0.0190384611f, 0.0346153826f, 0.0f, 0.0f}},    // cepstral means
    {13, 26, {0.0105769234f, 0.0192307699f, 0.0f, 0.0f}},   // cepstral deviations
    {26, 30, {0.0412500016f, 0.075000003f, 0.0f, 0.0f}},    // spectral shape
    {30, 42, {0.00833333377f, 0.0f, 0.0416666679f, 0.0f}},  // chroma
    {42, 43, {0.0600000024f, 0.0f, 0.300000012f, 0.0f}},    // fundamental
    {43, 45, {0.0200000014f, 0.0f, 0.100000001f, 0.0f}},    // pitch confidence, tonalness
    {45, 50, {0.0199999996f, 0.0f, 0.0f, 0.0799999982f}},   // envelope shape
    {50, 58, {0.0140624996f, 0.0f, 0.0f, 0.0562499985f}},   // envelope levels
    {58, 59, {0.0375000015f, 0.0f, 0.0f, 0.150000006f}},    // onset rate
};

using Weights = std::array<float, kIndexDims>;

// The first index is the aspect's code, so the column order in the table must match codes 0 to 3.
std::array<Weights, 5> make_weights() {
    std::array<Weights, 5> all{};  // the fifth stays all zero
    for (const auto& g : kGroups) {
        for (std::size_t a = 0; a < 4; ++a) {
            for (std::size_t d = g.first; d < g.end; ++d)
                all[a][d] = g.weights[a];
        }
    }
    return all;
}

const std::array<Weights, 5>& all_weights() {
    static const std::array<Weights, 5> weights = make_weights();
    return weights;
}

// Aspects with codes of 4 and above share the all-zero slot, which makes their distances 0.
std::size_t timbre_slot(Aspect aspect) {
    const auto code = static_cast<std::size_t>(aspect);
    return code < 4 ? code : 4;
}

// The dimensions of an aspect with a weight above 0 and the square roots of their
// weights.
struct RootWeights {
    // Entries from `count` on are unused zeros. Overall uses 59 dimensions, timbre 30, pitch 15,
    // envelope 14 and the fifth slot none.
    std::size_t count = 0;
    std::array<std::uint8_t, kIndexDims> dims{};
    std::array<float, kIndexDims> roots{};
};

std::array<RootWeights, 5> make_roots() {
    std::array<RootWeights, 5> all{};
    for (std::size_t a = 0; a < 5; ++a) {
        for (std::size_t d = 0; d < kIndexDims; ++d) {
            const float w = all_weights()[a][d];
            if (w > 0.0f) {
                all[a].dims[all[a].count] = static_cast<std::uint8_t>(d);
                all[a].roots[all[a].count] = std::sqrt(w);
                ++all[a].count;
            }
        }
    }
    return all;
}

const RootWeights& root_weights(Aspect aspect) {
    static const std::array<RootWeights, 5> roots = make_roots();
    return roots[timbre_slot(aspect)];
}

float zscore(float x, float mean, float deviation) {
    // A missing or non-finite value counts as average, so it neither spreads NaN into distances
    // nor stands out.
    if (!std::isfinite(x))
        return 0.0f;
    const float z = (x - mean) / deviation;
    // Limits one extreme feature to six deviations, so it cannot swamp the rest of the distance.
    return std::clamp(z, -6.0f, 6.0f);
}

// The upper median of the drawn pair distances, at least 0.001; 1 without draws.
float scale_estimate(const SimilarityIndex& index, const Weights& weights) {
    const std::size_t n = index.size();
    if (n < 2)
        return 1.0f;
    // Small indexes draw n * n pairs, such as 100 for 10 rows. From 45 rows on, n * n is at least
    // 2025, so the cap of 2000 applies and the product need not be computed.
    const std::size_t draws = n >= 45 ? 2000 : std::min<std::size_t>(n * n, 2000);
    std::vector<float> distances;
    distances.reserve(draws);
    // The start state is fixed, so the same rows in the same order give the same draws and scales.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < draws; ++i) {
        if (const auto d = sample_pair_distance(index, state, weights))
            distances.push_back(*d);
    }
    if (distances.empty())
        return 1.0f;
    // With 4 distances this is index 2, the third smallest. Draws that hit the same row twice were
    // skipped, so the count may be below `draws`.
    const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
    std::nth_element(distances.begin(), middle, distances.end(), total_less);
    // Similarity divides by the scale, so the floor keeps an index of identical rows from giving a
    // zero divisor.
    return std::max(*middle, 0.001f);
}

}  // namespace

// Matching is exact, including case. Names that share a code form one group, such as Snare and
// Clap; an absent or unlisted name gives kNoCategory.
std::uint8_t category_index_from_name(std::optional<std::string_view> category) {
    if (!category)
        return kNoCategory;
    struct Entry {
        std::string_view name;
        std::uint8_t code;
    };
    static constexpr Entry kTable[] = {
        {"Kick", 0},   {"Snare", 1},   {"Clap", 1},  {"Hat", 2},   {"Perc", 3},  {"Drums", 3},
        {"Bass", 4},   {"Keys", 5},    {"Pad", 5},   {"Synth", 5}, {"Brass", 5}, {"Melody", 5},
        {"Guitar", 5}, {"Strings", 5}, {"Vocal", 6}, {"FX", 7},
    };
    for (const auto& e : kTable) {
        if (e.name == *category)
            return e.code;
    }
    return kNoCategory;
}

const std::array<float, kIndexDims>& aspect_weights(Aspect aspect) {
    return all_weights()[timbre_slot(aspect)];
}

// Strictly ascending ids keep just the array for binary search; otherwise a hash map replaces it.
// The greater_equal test makes an equal neighbour count as unsorted: {1, 5, 5} goes to the map,
// where the later row wins and 5 maps to row 2.
RowLookup::RowLookup(std::span<const std::int64_t> ids) : ids_(ids.begin(), ids.end()) {
    sorted_ = std::adjacent_find(ids_.begin(), ids_.end(), std::greater_equal<>()) == ids_.end();
    if (!sorted_) {
        map_.reserve(ids_.size());
        for (std::size_t r = 0; r < ids_.size(); ++r)
            map_[ids_[r]] = r;
        ids_.clear();
        ids_.shrink_to_fit();
    }
}

std::optional<std::size_t> RowLookup::find(std::int64_t id) const {
    if (sorted_) {
        const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
        if (it == ids_.end() || *it != id)
            return std::nullopt;
        return static_cast<std::size_t>(it - ids_.begin());
    }
    const auto it = map_.find(id);
    if (it == map_.end())
        return std::nullopt;
    return it->second;
}

float SimilarityIndex::scale_for(Aspect aspect) const {
    const auto code = static_cast<std::size_t>(aspect);
    // Aspects without a timbre scale of their own fall back to the overall one.
    return code < 4 ? scales[code] : scales[0];
}

SimilarityIndex build_similarity_index(std::vector<FeatureRow> rows, std::uint64_t key,
                                       const base::Clock& clock) {
    SimilarityIndex index;
    const std::size_t n = rows.size();

    // Means and deviations over the finite values, accumulated in double precision in
    // row order for every dimension at once.
    std::array<double, kIndexDims> count{};
    std::array<double, kIndexDims> sum{};
    std::array<double, kIndexDims> sum_sq{};
    for (const auto& row : rows) {
        for (std::size_t d = 0; d < kIndexDims; ++d) {
            const float x = row.features[d];
            if (std::isfinite(x)) {
                const double v = x;
                count[d] += 1.0;
                sum[d] += v;
                sum_sq[d] += v * v;
            }
        }
    }
    for (std::size_t d = 0; d < kIndexDims; ++d) {
        index.means[d] = 0.0f;
        index.deviations[d] = 1.0f;
        if (count[d] > 0.0) {
            const double mean = sum[d] / count[d];
            index.means[d] = static_cast<float>(mean);
            // Mean of squares minus squared mean: 1 and 5 give 26 / 2 - 9 = 4, so a deviation of
            // 2. Rounding can push a constant column slightly below 0, and the max keeps the
            // square root from becoming NaN.
            const double variance = std::max(sum_sq[d] / count[d] - mean * mean, 0.0);
            const auto deviation = static_cast<float>(std::sqrt(variance));
            // A nearly constant dimension keeps the deviation 1, which avoids dividing by almost
            // nothing and blowing noise up to the clamp.
            if (deviation > 1e-6f)
                index.deviations[d] = deviation;
        }
    }

    index.matrix.resize(n * kIndexDims);
    for (std::size_t r = 0; r < n; ++r) {
        float* out = index.matrix.data() + r * kIndexDims;
        for (std::size_t d = 0; d < kIndexDims; ++d)
            out[d] = zscore(rows[r].features[d], index.means[d], index.deviations[d]);
    }

    index.ids.reserve(n);
    index.kinds.reserve(n);
    index.source_ids.reserve(n);
    index.centroids.reserve(n);
    index.levels.reserve(n);
    index.categories.reserve(n);
    for (auto& row : rows) {
        index.ids.push_back(row.id);
        index.kinds.push_back(row.kind);
        index.source_ids.push_back(row.source_id);
        // Features 59 and 60 lie beyond the compared dimensions and are stored raw, not as
        // z-scores.
        index.centroids.push_back(row.features[59]);
        index.levels.push_back(row.features[60]);
        index.categories.push_back(category_index_from_name(
            row.category ? std::optional<std::string_view>(*row.category) : std::nullopt));
    }
    rows = {};

    // The cache measures an index's age from this moment, not from the request that started the
    // build.
    index.built_at = clock.now();
    index.row_of_id = RowLookup(index.ids);

    // Needs the finished matrix and row arrays, since the estimate draws pairs of rows from them.
    for (std::size_t a = 0; a < 4; ++a)
        index.scales[a] = scale_estimate(index, all_weights()[a]);
    index.key = key;
    return index;
}

// A view into the index's matrix, valid while the index lives and its matrix is not resized; `row`
// must be below the row count.
std::span<const float> matrix_row(const SimilarityIndex& index, std::size_t row) {
    return {index.matrix.data() + row * kIndexDims, kIndexDims};
}

std::size_t aspect_row_length(Aspect aspect) {
    return root_weights(aspect).count;
}

std::size_t aspect_values(std::span<const float> z, Aspect aspect, float* out) {
    const RootWeights& roots = root_weights(aspect);
    for (std::size_t i = 0; i < roots.count; ++i)
        out[i] = roots.roots[i] * z[roots.dims[i]];
    return roots.count;
}

std::vector<float> aspect_row(const SimilarityIndex& index, std::size_t row, Aspect aspect) {
    std::vector<float> out(aspect_row_length(aspect));
    aspect_values(matrix_row(index, row), aspect, out.data());
    return out;
}

// Standardises dimensions `first` up to but not including `end`; the means and deviations must
// reach that far.
std::vector<float> zscore_vector(std::span<const float> values, std::span<const float> means,
                                 std::span<const float> deviations, std::size_t first,
                                 std::size_t end) {
    std::vector<float> out;
    // The sizes are unsigned, so an `end` below `first` would wrap to a huge reservation without
    // this test.
    out.reserve(end > first ? end - first : 0);
    for (std::size_t d = first; d < end; ++d) {
        // Dimensions beyond a short vector become NaN, which zscore turns into 0, the average.
        const float x = d < values.size() ? values[d] : NAN;
        out.push_back(zscore(x, means[d], deviations[d]));
    }
    return out;
}

float weighted_distance(std::span<const float> a, std::span<const float> b,
                        std::span<const float, kIndexDims> weights) {
    float sum = 0.0f;
    for (std::size_t d = 0; d < kIndexDims; ++d) {
        const float diff = a[d] - b[d];
        sum += weights[d] * (diff * diff);
    }
    return std::sqrt(sum);
}

// Both steps advance the caller's state even when the two rows coincide, so the next draw differs.
// The index must have at least one row because of the modulo; scale_estimate returns early below
// two.
std::optional<float> sample_pair_distance(const SimilarityIndex& index, std::uint64_t& state,
                                          std::span<const float, kIndexDims> weights) {
    const std::uint64_t n = index.size();
    state = xorshift_step(state);
    const std::uint64_t i = state % n;
    state = xorshift_step(state);
    const std::uint64_t j = state % n;
    if (i == j)
        return std::nullopt;
    return weighted_distance(matrix_row(index, i), matrix_row(index, j), weights);
}

}  // namespace vesk::sounds
