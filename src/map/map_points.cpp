/*
 * Derives what is drawn for a laid-out map: attribute bytes, category labels and the packed point
 * text. Labels come from two passes over the points, one counting them per category in a coarse
 * grid and one averaging those near the densest window. Positions are expected in the unit square;
 * others are clamped to the border cells.
 */
#include "map/map_points.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "base/base64.hpp"
#include "base/saturating.hpp"

namespace vesk::map {
namespace {

constexpr std::size_t kGrid = 32;
constexpr std::size_t kCategories = 9;

// Rounds instead of truncating, so 0.5 gives 15.5 and lands in cell 16, and the two border cells
// are only half as wide as the others.
std::size_t cell_coordinate(float v) {
    return static_cast<std::size_t>(std::clamp(base::round_saturating<long>(v * 31.0f), 0L, 31L));
}

}  // namespace

std::uint8_t to_byte(float f) {
    if (!(f >= 0.0f))
        f = 0.0f;  // below 0, and NaN
    if (f > 1.0f)
        f = 1.0f;
    return base::round_saturating<std::uint8_t>(f * 255.0f);
}

PointAttributes point_attributes(const sounds::SimilarityIndex& index, std::size_t row) {
    PointAttributes a{index.categories[row], 0, 0};
    const float c = index.centroids[row];
    // The constants are log10(150) and log10(8000 / 150). 1100 Hz gives 0.8653 / 1.7270 = 0.501,
    // byte 128. Raising the centroid to at least 1 keeps the logarithm finite for zero and
    // negative values, which end up as 0.
    if (std::isfinite(c))
        a[1] = to_byte((std::log10(std::max(c, 1.0f)) - 2.1760912f) / 1.7269988f);
    const float v = index.levels[row];
    if (std::isfinite(v))
        a[2] = to_byte((v + 60.0f) / 60.0f);
    return a;
}

std::vector<records::MapLabel> select_map_labels(std::span<const Point2> positions,
                                                 std::span<const PointAttributes> attributes) {
    const std::size_t n = std::min(positions.size(), attributes.size());
    // Integer division: 1399 points still need 6, 1400 need 7.
    const std::size_t threshold = std::max<std::size_t>(6, n / 200);
    using Grid = std::array<std::uint32_t, kGrid * kGrid>;
    std::array<std::unique_ptr<Grid>, kCategories> grids;
    std::vector<std::size_t> cell(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t g = attributes[i][0];
        // Kept for the second pass, which must see the same cells as the counts.
        cell[i] = cell_coordinate(positions[i].x) + kGrid * cell_coordinate(positions[i].y);
        if (g >= kCategories)
            continue;
        // Grids are created on a category's first point, so absent categories cost no memory.
        if (!grids[g])
            grids[g] = std::make_unique<Grid>(Grid{});
        ++(*grids[g])[cell[i]];
    }
    std::vector<records::MapLabel> labels;
    // Stops before the last code, 8, which means no category.
    for (std::size_t g = 0; g + 1 < kCategories; ++g) {
        if (!grids[g])
            continue;
        const Grid& grid = *grids[g];
        std::uint64_t total = 0;
        for (const auto c : grid)
            total += c;
        if (total < threshold)
            continue;
        std::size_t best = 0;
        std::uint64_t best_sum = 0;
        for (std::size_t c = 0; c < kGrid * kGrid; ++c) {
            const std::size_t cx = c % kGrid;
            const std::size_t cy = c / kGrid;
            std::uint64_t sum = 0;
            // The window is cut off at the borders; a corner cell sums only 4 cells.
            for (std::size_t y = cy > 0 ? cy - 1 : 0; y <= std::min(cy + 1, kGrid - 1); ++y) {
                for (std::size_t x = cx > 0 ? cx - 1 : 0; x <= std::min(cx + 1, kGrid - 1); ++x)
                    sum += grid[x + kGrid * y];
            }
            // With >= the later cell wins a tie: larger y first, then larger x.
            if (c == 0 || sum >= best_sum) {
                best = c;
                best_sum = sum;
            }
        }
        const auto bx = static_cast<long>(best % kGrid);
        const auto by = static_cast<long>(best / kGrid);
        float sx = 0.0f;
        float sy = 0.0f;
        std::size_t near = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (attributes[i][0] != g)
                continue;
            const auto cx = static_cast<long>(cell[i] % kGrid);
            const auto cy = static_cast<long>(cell[i] / kGrid);
            if (std::abs(cx - bx) <= 1 && std::abs(cy - by) <= 1) {
                sx += positions[i].x;
                sy += positions[i].y;
                ++near;
            }
        }
        if (near == 0)
            continue;
        const auto count = static_cast<float>(near);
        // The count is that of the whole category, while the position averages only the points
        // near the best cell.
        labels.push_back({static_cast<std::uint8_t>(g), sx / count, sy / count, total});
    }
    return labels;  // built in category order
}

std::string encode_map_points(const MapLayout& layout) {
    // The number of ids sets the number of records, so positions and attributes must be at least
    // as long.
    std::vector<records::MapPoint> points(layout.ids.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = {layout.ids[i],           layout.positions[i].x,   layout.positions[i].y,
                     layout.attributes[i][0], layout.attributes[i][1], layout.attributes[i][2]};
    }
    return base::base64_encode(records::pack_map_points(points));
}

}  // namespace vesk::map
