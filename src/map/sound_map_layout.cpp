/*
 * Builds a complete sound map from a similarity index. A limited set of landmarks is embedded, or
 * taken over from a previous map, and the other points are placed around their nearest landmarks
 * by a distance kernel. layout_sound_map drives the order: filter rows, fix the landmarks, measure
 * their spacing, place the points in parallel chunks, normalise, then derive attributes and
 * labels. The id hash decides both the landmark choice and the scatter, so no random state is
 * involved.
 */
#include "map/sound_map_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "base/cpu_clones.hpp"
#include "map/map_points.hpp"
#include "map/splitmix.hpp"
#include "sounds/float_order.hpp"

namespace vesk::map {
namespace {

using sounds::SimilarityIndex;
using sounds::total_order_key;

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr std::size_t kNearest = 6;

typedef float F8 __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;
constexpr std::size_t kBlock = 2 * kLanes;  // landmarks per block

// A macro, not a function: a function returning a 32-byte vector would change the
// calling convention between the AVX2 and the baseline build.
#define VESK_LOAD8(dst, ptr) std::memcpy(&(dst), (ptr), sizeof(dst))

// The landmarks' weighted rows, dimension-major and padded to whole blocks, so that
// one pass over the dimensions yields the distances to a block of landmarks.
struct LandmarkTable {
    std::size_t count = 0;
    // Columns from count up to padded are filler: distances are computed for them too, but
    // from_distances stops at count.
    std::size_t padded = 0;
    std::size_t dims = 0;
    std::vector<float> by_dim;  // by_dim[k * padded + j]
};

// Transposes the row-major input. The count is rounded up to a multiple of 16, so 20 landmarks
// take 32 columns, and the zero fill gives the extra ones defined contents.
LandmarkTable make_table(const WeightedRows& rows) {
    LandmarkTable t;
    t.count = rows.count;
    t.dims = rows.dims;
    t.padded = (rows.count + kBlock - 1) / kBlock * kBlock;
    t.by_dim.assign(t.padded * t.dims, 0.0f);
    for (std::size_t j = 0; j < rows.count; ++j) {
        for (std::size_t k = 0; k < rows.dims; ++k)
            t.by_dim[k * t.padded + j] = rows.values[j * rows.dims + k];
    }
    return t;
}

// Squared distances of two points to every landmark, each summed over the dimensions
// in ascending order; lanes run across landmarks, which keeps each sum's order.
VESK_CPU_CLONES void distances_of_pair(const LandmarkTable& t, const float* a, const float* b,
                                       float* out_a, float* out_b) {
    // Whole blocks are written, so both outputs need room for t.padded floats, not just t.count.
    for (std::size_t j = 0; j < t.padded; j += kBlock) {
        F8 a0 = {};
        F8 a1 = {};
        F8 b0 = {};
        F8 b1 = {};
        const float* col = t.by_dim.data() + j;
        // Stepping by t.padded moves to the next dimension of the same 16 landmarks.
        for (std::size_t k = 0; k < t.dims; ++k, col += t.padded) {
            F8 l0;
            F8 l1;
            // The load copies bytes because a vector of floats need not be aligned to 32 bytes.
            VESK_LOAD8(l0, col);
            VESK_LOAD8(l1, col + kLanes);
            const F8 da0 = a[k] - l0;
            const F8 da1 = a[k] - l1;
            const F8 db0 = b[k] - l0;
            const F8 db1 = b[k] - l1;
            a0 += da0 * da0;
            a1 += da1 * da1;
            b0 += db0 * db0;
            b1 += db1 * db1;
        }
        std::memcpy(out_a + j, &a0, sizeof a0);
        std::memcpy(out_a + j + kLanes, &a1, sizeof a1);
        std::memcpy(out_b + j, &b0, sizeof b0);
        std::memcpy(out_b + j + kLanes, &b1, sizeof b1);
    }
}

// What the chunks need to place points, held by reference, so it must not outlive the locals of
// layout_sound_map. It is shared by concurrent chunks without a lock: place() reads these members
// and writes only its own range of the output.
struct Placement {
    const SimilarityIndex& index;
    records::Aspect aspect;
    const std::vector<std::size_t>& rows;
    const LandmarkTable& table;
    const std::vector<Point2>& landmark_positions;
    const std::vector<float>& landmark_scales;
    const std::unordered_map<std::int64_t, std::size_t>& landmark_of_id;

    // Kernel-weighted centre of the six nearest landmarks plus the sample's scatter.
    Point2 from_distances(std::int64_t id, const float* distance) const {
        const std::size_t count = table.count;
        // Keeps the m smallest distances in sorted order by insertion, which avoids sorting the
        // distances to all landmarks. There must be at least one landmark, as which[0] is read
        // afterwards; place() handles the empty table before coming here.
        const std::size_t m = std::min(kNearest, count);
        std::array<std::uint32_t, kNearest> key{};
        std::array<std::size_t, kNearest> which{};
        std::size_t filled = 0;
        for (std::size_t j = 0; j < count; ++j) {
            // Integer keys compare consistently even for a NaN distance, where comparing floats
            // would be false both ways.
            const std::uint32_t k = total_order_key(distance[j]);
            if (filled == m && k >= key[m - 1])
                continue;  // equal distances keep the lower landmark numbers
            std::size_t pos = filled < m ? filled++ : m - 1;
            while (pos > 0 && key[pos - 1] > k) {
                key[pos] = key[pos - 1];
                which[pos] = which[pos - 1];
                --pos;
            }
            key[pos] = k;
            which[pos] = j;
        }
        // Weights fall with the distance beyond the nearest landmark, relative to that nearest
        // distance. With a nearest distance of 1 the width is 0.3501, so a landmark at 1.35 weighs
        // about 0.37 against 1 for the nearest. The small constant keeps the width above zero when
        // a point coincides with a landmark.
        const float root0 = std::sqrt(distance[which[0]]);
        const float width = 0.35f * root0 + 0.0001f;
        float sw = 0.0f;
        float sx = 0.0f;
        float sy = 0.0f;
        for (std::size_t c = 0; c < m; ++c) {
            const float w = std::exp(-(std::sqrt(distance[which[c]]) - root0) / width);
            sw += w;
            sx += w * landmark_positions[which[c]].x;
            sy += w * landmark_positions[which[c]].y;
        }
        return scatter(id, {sx / sw, sy / sw}, landmark_scales[which[0]]);
    }

    // Moves a point off its centre by an offset that depends only on id and scale, so similar
    // sounds do not pile up and a rebuild repeats the result. The low 16 hash bits give the angle,
    // the next 16 the radius. The square root spreads points evenly over the disc's area: a
    // fraction of 0.25 gives half the maximum radius, 0.175 * scale.
    static Point2 scatter(std::int64_t id, Point2 centre, float scale) {
        const std::uint64_t h = splitmix64(static_cast<std::uint64_t>(id));
        const float angle = static_cast<float>(h % 65536) / 65536.0f * kTwoPi;
        const float radius =
            std::sqrt(static_cast<float>((h >> 16) % 65536) / 65536.0f) * 0.35f * scale;
        return {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
    }

    // Points begin .. end-1 into out.
    void place(std::size_t begin, std::size_t end, Point2* out) const {
        // The buffers belong to this call, so concurrent chunks never share them.
        std::vector<float> da(table.padded);
        std::vector<float> db(table.padded);
        std::vector<float> wa(sounds::kIndexDims);
        std::vector<float> wb(sounds::kIndexDims);
        std::vector<std::size_t> pending;  // points placed by the kernel
        for (std::size_t p = begin; p < end; ++p) {
            const std::int64_t id = index.ids[rows[p]];
            // A landmark keeps its embedded position exactly, without kernel or scatter.
            if (const auto it = landmark_of_id.find(id); it != landmark_of_id.end())
                out[p] = landmark_positions[it->second];
            else if (table.count == 0)
                out[p] = {0.0f, 0.0f};
            else
                pending.push_back(p);
        }
        // Two points share each pass over the table. With an odd number the last is paired with
        // itself and its second result ignored: 5 pending points run as (0,1), (2,3), (4,4). Chunk
        // borders change who is paired with whom, but not the results, since the two sums are
        // independent.
        for (std::size_t i = 0; i < pending.size(); i += 2) {
            const std::size_t pa = pending[i];
            const std::size_t pb = i + 1 < pending.size() ? pending[i + 1] : pa;
            sounds::aspect_values(sounds::matrix_row(index, rows[pa]), aspect, wa.data());
            sounds::aspect_values(sounds::matrix_row(index, rows[pb]), aspect, wb.data());
            distances_of_pair(table, wa.data(), wb.data(), da.data(), db.data());
            out[pa] = from_distances(index.ids[rows[pa]], da.data());
            if (pb != pa)
                out[pb] = from_distances(index.ids[rows[pb]], db.data());
        }
    }
};

// Distance from landmark i to its closest other landmark, which bounds the scatter of points
// around it. Squared distances are compared and only the winner is rooted. NaN distances are
// passed over; with no usable neighbour, as for a single landmark, the scale is 1.
float landmark_scale(const std::vector<Point2>& positions, std::size_t i) {
    bool any = false;
    float best = 0.0f;
    for (std::size_t j = 0; j < positions.size(); ++j) {
        if (j == i)
            continue;
        const float dx = positions[i].x - positions[j].x;
        const float dy = positions[i].y - positions[j].y;
        const float d = dx * dx + dy * dy;
        if (std::isnan(d))
            continue;
        if (!any || d < best) {
            best = d;
            any = true;
        }
    }
    return any ? std::sqrt(best) : 1.0f;
}

// lo and hi of one axis.
std::pair<float, float> trimmed_range(std::vector<float> values) {
    const std::size_t n = values.size();
    // std::sort needs a consistent order, which plain < does not provide once a NaN is among the
    // values.
    std::sort(values.begin(), values.end(), sounds::total_less);
    // Drops half a percent at each end, so a few outliers do not shrink the rest of the map: 2000
    // points lose 10 per side, while fewer than 200 lose none. The values must not be empty.
    if (n > 20) {
        const std::size_t cut = n / 200;
        return {values[cut], values[n - 1 - cut]};
    }
    return {values.front(), values.back()};
}

}  // namespace

// Up to kMaxLandmarks rows are all used. Beyond that, the rows with the smallest id hashes win, a
// sample that looks random but is repeatable. Since it depends on ids and not on row numbers,
// adding a few sounds replaces only a few landmarks.
std::vector<std::size_t> choose_landmark_rows(const SimilarityIndex& index,
                                              std::span<const std::size_t> rows) {
    if (rows.size() <= kMaxLandmarks)
        return {rows.begin(), rows.end()};
    std::vector<std::pair<std::uint64_t, std::size_t>> hashed;
    hashed.reserve(rows.size());
    for (const std::size_t r : rows)
        hashed.emplace_back(splitmix64(static_cast<std::uint64_t>(index.ids[r])), r);
    std::stable_sort(hashed.begin(), hashed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> chosen;
    chosen.reserve(kMaxLandmarks);
    for (std::size_t i = 0; i < kMaxLandmarks; ++i)
        chosen.push_back(hashed[i].second);
    // Back from hash order to ascending row order.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// Carries over the previous landmarks whose ids are still in the index, provided at least 90 % of
// them survive and the number of points is within 10 % of before. Of 2000 landmarks 1800 are
// enough and 1799 are not; a map of 1000 points accepts 900 to 1100. Otherwise the result is empty
// and the caller embeds afresh.
std::optional<WarmStart> warm_start(const SimilarityIndex& index, const MapLayout& previous,
                                    std::size_t points) {
    const std::size_t pairs =
        std::min(previous.landmark_ids.size(), previous.landmark_positions.size());
    WarmStart kept;
    for (std::size_t i = 0; i < pairs; ++i) {
        if (index.row_of_id.contains(previous.landmark_ids[i])) {
            kept.ids.push_back(previous.landmark_ids[i]);
            kept.positions.push_back(previous.landmark_positions[i]);
        }
    }
    const std::size_t s = kept.ids.size();
    // At least 1, so that an empty previous map does not divide by zero.
    const std::size_t m = std::max<std::size_t>(previous.ids.size(), 1);
    const double r = static_cast<double>(points) / static_cast<double>(m);
    if (s >= 1 && 10 * s >= 9 * pairs && r >= 0.9 && r <= 1.1)
        return kept;
    return std::nullopt;
}

// Centres the trimmed ranges on 0.5 and divides both axes by the larger one, so shapes are not
// stretched. With x spanning 0 to 10 and y 0 to 4, y ends up between 0.3 and 0.7. Points beyond
// the trimmed range are clamped to the border.
void normalise_positions(std::vector<Point2>& positions) {
    const std::size_t n = positions.size();
    if (n == 0)
        return;
    std::vector<float> xs(n);
    std::vector<float> ys(n);
    for (std::size_t i = 0; i < n; ++i) {
        xs[i] = positions[i].x;
        ys[i] = positions[i].y;
    }
    const auto [x_lo, x_hi] = trimmed_range(std::move(xs));
    const auto [y_lo, y_hi] = trimmed_range(std::move(ys));
    const float dx = x_hi - x_lo;
    const float dy = y_hi - y_lo;
    // If one axis has no usable range the other decides. The lower limit prevents a division by
    // zero when the points coincide; they then land at 0.5.
    float extent = std::isnan(dx) ? dy : std::isnan(dy) ? dx : std::max(dx, dy);
    if (std::isnan(extent) || extent < 0.000001f)
        extent = 0.000001f;
    const float x_mid = (x_lo + x_hi) / 2.0f;
    const float y_mid = (y_lo + y_hi) / 2.0f;
    for (auto& p : positions) {
        p.x = std::clamp((p.x - x_mid) / extent + 0.5f, 0.0f, 1.0f);
        p.y = std::clamp((p.y - y_mid) / extent + 0.5f, 0.0f, 1.0f);
    }
}

base::Result<MapLayout> layout_sound_map(const SimilarityIndex& index,
                                         std::optional<std::uint8_t> kind_filter,
                                         records::Aspect aspect,
                                         std::shared_ptr<const MapLayout> previous,
                                         std::uint64_t generation, LayoutWorkers& workers) {
    MapLayout layout;
    layout.generation = generation;
    layout.stamp = index.key;
    layout.kind_filter = kind_filter;
    layout.aspect = aspect;

    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < index.size(); ++r) {
        if (!kind_filter || index.kinds[r] == *kind_filter)
            rows.push_back(r);
    }
    const std::size_t n = rows.size();

    std::optional<WarmStart> warm;
    if (previous)
        warm = warm_start(index, *previous, n);

    const std::size_t dims = sounds::aspect_row_length(aspect);
    WeightedRows landmark_rows;
    landmark_rows.dims = dims;
    // Ids and positions are taken over together, so entry j of both describes the same landmark.
    if (warm) {
        layout.landmark_ids = std::move(warm->ids);
        layout.landmark_positions = std::move(warm->positions);
    } else {
        for (const std::size_t r : choose_landmark_rows(index, rows))
            layout.landmark_ids.push_back(index.ids[r]);
    }
    const std::size_t count = layout.landmark_ids.size();
    landmark_rows.count = count;
    landmark_rows.values.resize(count * dims);
    std::unordered_map<std::int64_t, std::size_t> landmark_of_id;
    landmark_of_id.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        // The lookup cannot miss: ids come either from rows of this index or from warm_start,
        // which kept only those it found there.
        const std::size_t row = *index.row_of_id.find(layout.landmark_ids[j]);
        sounds::aspect_values(sounds::matrix_row(index, row), aspect,
                              landmark_rows.values.data() + j * dims);
        landmark_of_id[layout.landmark_ids[j]] = j;
    }

    if (!warm) {
        if (count >= 8) {
            VESK_TRY_ASSIGN(layout.landmark_positions, embed_landmarks(landmark_rows, workers));
        } else {
            // Fewer than 8 landmarks are spread evenly on the unit circle instead of being
            // embedded; 4 of them sit a quarter turn apart.
            for (std::size_t k = 0; k < count; ++k) {
                const float theta = (kTwoPi * static_cast<float>(k)) / static_cast<float>(count);
                layout.landmark_positions.push_back({std::cos(theta), std::sin(theta)});
            }
        }
    }

    // Has to follow the embedding or the warm start, because it measures the final landmark
    // positions.
    VESK_TRY_ASSIGN(auto scales, workers.run_layout_phase<float>(count, [&](std::size_t i) {
        return landmark_scale(layout.landmark_positions, i);
    }));

    const LandmarkTable table = make_table(landmark_rows);
    const Placement placement{index,  aspect,        rows, table, layout.landmark_positions,
                              scales, landmark_of_id};
    // Sized beforehand so that each chunk can write to its own slots.
    std::vector<Point2> positions(n);
    VESK_TRY(workers.run_chunks(n, [&](std::size_t begin, std::size_t end) {
        placement.place(begin, end, positions.data());
    }));

    // Only the points are normalised. The landmarks stay in layout coordinates, which a later warm
    // start needs to continue from the same geometry.
    normalise_positions(positions);
    layout.ids.reserve(n);
    layout.attributes.reserve(n);
    // Follows the same row order as the positions, so entry i of ids, attributes and positions
    // belongs to one sound.
    for (const std::size_t r : rows) {
        layout.ids.push_back(index.ids[r]);
        layout.attributes.push_back(point_attributes(index, r));
    }
    layout.positions = std::move(positions);
    // Needs the normalised positions, since the label grid covers the unit square.
    layout.labels = select_map_labels(layout.positions, layout.attributes);
    return layout;
}

}  // namespace vesk::map
