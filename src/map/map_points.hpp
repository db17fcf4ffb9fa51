#pragma once

// What the interface draws besides positions: three attribute bytes per point, the
// label of each category's densest region, and the packed point records.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "map/map_layout.hpp"
#include "records/sound_map.hpp"
#include "sounds/similarity_index.hpp"

namespace vesk::map {

// f below 0 as 0, above 1 as 1, times 255, rounded (halves away from zero).
std::uint8_t to_byte(float f);

// Category code, brightness (log scale 150 Hz .. 8 kHz of the centroid), loudness
// (-60 .. 0 dB of the level); a non-finite centroid or level gives 0.
PointAttributes point_attributes(const sounds::SimilarityIndex& index, std::size_t row);

// One label per category (not 8) with at least max(6, n / 200) points, at the mean of
// its points around its densest 3 x 3 window of a 32 x 32 grid; by category code.
std::vector<records::MapLabel> select_map_labels(std::span<const Point2> positions,
                                                 std::span<const PointAttributes> attributes);

// 12 bytes per point (id's low 32 bits, x and y times 65535, the three attributes, 0),
// as Base64.
std::string encode_map_points(const MapLayout& layout);

}  // namespace vesk::map
