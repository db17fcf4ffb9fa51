#pragma once

// Every analysed sample of the library (or of one kind) placed on a two-dimensional
// map where sounds alike for the chosen aspect lie close together: at most 2000
// landmarks are embedded (or taken over from the previous map when it still fits),
// every other point is placed among its six nearest landmarks, and all positions are
// normalised into the unit square.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "map/landmark_embedding.hpp"
#include "map/layout_workers.hpp"
#include "map/map_layout.hpp"
#include "records/enumerations.hpp"
#include "sounds/similarity_index.hpp"

namespace vesk::map {

inline constexpr std::size_t kMaxLandmarks = 2000;

// Fails only when a worker fails ("layout worker panicked", "failed to spawn thread").
base::Result<MapLayout> layout_sound_map(const sounds::SimilarityIndex& index,
                                         std::optional<std::uint8_t> kind_filter,
                                         records::Aspect aspect,
                                         std::shared_ptr<const MapLayout> previous,
                                         std::uint64_t generation,
                                         LayoutWorkers& workers = shared_layout_workers());

// The landmark rows among the points: every point when there are at most 2000, else
// the 2000 with the smallest splitmix64(id) (ties in row order), back in row order.
std::vector<std::size_t> choose_landmark_rows(const sounds::SimilarityIndex& index,
                                              std::span<const std::size_t> rows);

// Whether a previous layout's landmarks may be taken over for n points: the kept
// (still indexed) landmarks and their previous positions, or none.
struct WarmStart {
    std::vector<std::int64_t> ids;
    std::vector<Point2> positions;
};
std::optional<WarmStart> warm_start(const sounds::SimilarityIndex& index, const MapLayout& previous,
                                    std::size_t points);

// Positions into the unit square: trimmed range (half a percent each side above 20
// points), one extent for both axes, clamped.
void normalise_positions(std::vector<Point2>& positions);

}  // namespace vesk::map
