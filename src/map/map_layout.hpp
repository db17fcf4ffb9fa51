#pragma once

// One laid-out sound map: a position in the unit square and three attribute bytes per
// point, the category labels, and the landmarks a later build can start from.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "records/enumerations.hpp"
#include "records/sound_map.hpp"

namespace vesk::map {

struct Point2 {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point2&, const Point2&) = default;
};

// Category code (0..8, 8 none), brightness, loudness.
using PointAttributes = std::array<std::uint8_t, 3>;

struct MapLayout {
    std::vector<std::int64_t> ids;  // one per point, in index row order
    std::vector<Point2> positions;  // each coordinate in [0, 1]
    std::vector<PointAttributes> attributes;
    std::vector<records::MapLabel> labels;
    std::vector<std::int64_t> landmark_ids;
    std::vector<Point2> landmark_positions;  // layout coordinates, before normalising
    std::uint64_t generation = 0;            // the caller's map number
    std::uint64_t stamp = 0;                 // what the layout was built from
    std::optional<std::uint8_t> kind_filter;
    records::Aspect aspect = records::Aspect::kOverall;
};

}  // namespace vesk::map
