/*
 * Ranks index rows by weighted distance to a target and turns the nearest into scored samples.
 * rank_similar starts from a row of the index and rank_similar_vector from an outside vector; both
 * collect candidate row numbers and hand them to rank_rows, which measures, selects, sorts and
 * rescales. During that work a candidate's score field holds a distance, smaller being nearer, and
 * becomes a similarity from 0 to 1 at the end. scored_rows then maps row numbers to ids, so it
 * needs the same index that produced the ranking.
 */
#include "sounds/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "db/sample_rows.hpp"
#include "sounds/float_order.hpp"

namespace vesk::sounds {
namespace {

using records::Aspect;

constexpr std::size_t kBlock = 8;

// Weighted squared distances of rows to the target, each summed over d in ascending
// order in single precision. Dimensions of weight 0 add exactly +0 to a sum of
// non-negative terms, so they are skipped; eight rows go side by side to break the
// addition chain without changing any row's order of additions.
class DistanceKernel {
  public:
    // Packs the dimensions that carry weight to the front of the arrays, so the inner loops run
    // over count_ entries. The target must hold a value for each such dimension, up to kIndexDims.
    DistanceKernel(std::span<const float> target, Aspect aspect) {
        const auto& w = aspect_weights(aspect);
        for (std::size_t d = 0; d < kIndexDims; ++d) {
            if (w[d] > 0.0f) {
                dims_[count_] = d;
                weights_[count_] = w[d];
                target_[count_] = target[d];
                ++count_;
            }
        }
    }

    // rows holds row numbers into the matrix, not ids, and out must have room for n distances,
    // written in the order of rows.
    void distances(const float* matrix, const std::size_t* rows, std::size_t n, float* out) const {
        std::size_t i = 0;
        // Takes full blocks and leaves the rest to the loop below: with 19 rows, two blocks cover
        // 0 to 15 and the loop takes 16 to 18.
        for (; i + kBlock <= n; i += kBlock) {
            const float* r[kBlock];
            for (std::size_t l = 0; l < kBlock; ++l)
                r[l] = matrix + rows[i + l] * kIndexDims;
            float acc[kBlock] = {};
            for (std::size_t k = 0; k < count_; ++k) {
                const std::size_t d = dims_[k];
                for (std::size_t l = 0; l < kBlock; ++l) {
                    const float diff = target_[k] - r[l][d];
                    acc[l] += weights_[k] * (diff * diff);
                }
            }
            for (std::size_t l = 0; l < kBlock; ++l)
                out[i + l] = std::sqrt(acc[l]);
        }
        // Must add the terms in the same order as the block loop, or a row's distance could depend
        // on its place in the list.
        for (; i < n; ++i) {
            const float* row = matrix + rows[i] * kIndexDims;
            float acc = 0.0f;
            for (std::size_t k = 0; k < count_; ++k) {
                const float diff = target_[k] - row[dims_[k]];
                acc += weights_[k] * (diff * diff);
            }
            out[i] = std::sqrt(acc);
        }
    }

  private:
    std::size_t count_ = 0;
    std::array<std::size_t, kIndexDims> dims_{};
    std::array<float, kIndexDims> weights_{};
    std::array<float, kIndexDims> target_{};
};

// Distances of the candidate rows, then the nearest `limit` (ties at the cut in row
// order), sorted stably, turned into similarities.
std::vector<RankedCandidate> rank_rows(const SimilarityIndex& index, std::span<const float> target,
                                       Aspect aspect, std::size_t limit,
                                       const std::vector<std::size_t>& rows) {
    std::vector<float> distance(rows.size());
    DistanceKernel(target, aspect)
        .distances(index.matrix.data(), rows.data(), rows.size(), distance.data());
    std::vector<RankedCandidate> kept;
    // Selection is needed just when the limit cuts something off. Otherwise, and for a limit of 0,
    // all rows are kept; similarity_limit gives at least 1.
    if (limit > 0 && limit < rows.size()) {
        std::vector<std::uint32_t> keys(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            keys[i] = total_order_key(distance[i]);
        // nth_element reorders what it works on, so it gets a copy; keys must stay parallel to
        // rows and distance.
        std::vector<std::uint32_t> scratch = keys;
        std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(limit - 1),
                         scratch.end());
        const std::uint32_t cut = scratch[limit - 1];
        const auto below = static_cast<std::size_t>(
            std::count_if(keys.begin(), keys.end(), [cut](std::uint32_t k) { return k < cut; }));
        // How many rows exactly at the cut still fit. With keys 5, 3, 5, 1, 5 and a limit of 3,
        // the cut is 5 and two keys lie below it, so one tie fits: the first, third and fifth rows
        // tie, and the first is taken.
        std::size_t ties = limit - below;
        kept.reserve(limit);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (keys[i] < cut || (keys[i] == cut && ties > 0)) {
                if (keys[i] == cut)
                    --ties;
                kept.push_back({rows[i], distance[i]});
            }
        }
    } else {
        kept.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            kept.push_back({rows[i], distance[i]});
    }
    // Sorts by ascending distance. Stability keeps equal distances in row order, matching the
    // choice made at the cut.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const RankedCandidate& a, const RankedCandidate& b) {
                         return total_less(a.score, b.score);
                     });
    const float scale = index.scale_for(aspect);
    for (auto& c : kept)
        c.score = std::min(1.0f, std::max(0.0f, 1.0f - c.score / scale));
    return kept;
}

}  // namespace

// No limit means 40; others are held to 1..200, so -5 becomes 1 and 1000 becomes 200. Clamping
// before the cast keeps a negative number from turning into a huge size.
std::size_t similarity_limit(std::optional<std::int64_t> limit) {
    if (!limit)
        return 40;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(*limit, 1, 200));
}

std::vector<RankedCandidate> rank_similar(const SimilarityIndex& index, std::size_t target_row,
                                          Aspect aspect, std::size_t limit,
                                          std::optional<std::int64_t> source_filter) {
    if (target_row >= index.size())
        return {};
    // Candidates must share the target's category, and the target row is left out so that it does
    // not head its own list.
    const std::uint8_t group = index.categories[target_row];
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < index.size(); ++r) {
        if (r != target_row && index.categories[r] == group
            && (!source_filter || index.source_ids[r] == *source_filter))
            rows.push_back(r);
    }
    return rank_rows(index, matrix_row(index, target_row), aspect, limit, rows);
}

std::vector<RankedCandidate> rank_similar_vector(const SimilarityIndex& index,
                                                 std::span<const float> target, Aspect aspect,
                                                 std::size_t limit,
                                                 std::optional<std::int64_t> source_filter) {
    // Brings the vector to the full width the kernel may read: a shorter one is padded with zeros,
    // a longer one is cut. No category is known for it, so rows of all categories compete.
    std::array<float, kIndexDims> z{};
    std::copy_n(target.begin(), std::min(target.size(), kIndexDims), z.begin());
    std::vector<std::size_t> rows;
    rows.reserve(index.size());
    for (std::size_t r = 0; r < index.size(); ++r) {
        if (!source_filter || index.source_ids[r] == *source_filter)
            rows.push_back(r);
    }
    return rank_rows(index, z, aspect, limit, rows);
}

base::Result<std::vector<records::ScoredRow>> scored_rows(db::Db& db, const SimilarityIndex& index,
                                                          std::span<const RankedCandidate> ranked) {
    std::vector<std::int64_t> ids;
    ids.reserve(ranked.size());
    std::unordered_map<std::int64_t, float> score_of;
    for (const auto& c : ranked) {
        ids.push_back(index.ids[c.row]);
        // Keyed by sample id because the fetched samples are matched to their scores by id, not by
        // position; the output follows the order in which they are returned.
        score_of[index.ids[c.row]] = c.score;
    }
    VESK_TRY_ASSIGN(auto samples, db::samples_by_ids(db, ids));
    std::vector<records::ScoredRow> out;
    out.reserve(samples.size());
    for (auto& s : samples) {
        const float score = score_of[s.id];
        out.push_back({std::move(s), score});
    }
    return out;
}

}  // namespace vesk::sounds
