#pragma once

// The songs-only map: each song placed by its musical tags, not its features. The key
// aspect arranges keys on the Camelot wheel (major outside, minor inside); the other
// aspects put tempo on the vertical axis and key, subdivision or both on the
// horizontal one. A fixed per-song scatter keeps equal tags apart.

#include <cstdint>
#include <optional>
#include <span>

#include "map/map_layout.hpp"
#include "records/enumerations.hpp"
#include "sounds/compatible_tracks.hpp"

namespace vesk::map {

// (number 1..12, major) for key modes 0 and 1; none otherwise.
struct CamelotPosition {
    int number = 0;
    bool major = false;
};
std::optional<CamelotPosition> camelot_position(std::uint8_t key_mode, std::uint8_t key_pc);

// 0.08 .. 1 for a positive finite tempo (40 .. 240 BPM), else 0.
float wheel_tempo_value(std::optional<double> bpm);

// The position before scatter.
Point2 wheel_base_position(const sounds::TempoKeyRow& row, records::Aspect aspect);

MapLayout layout_key_tempo_wheel(std::span<const sounds::TempoKeyRow> rows,
                                 std::optional<std::uint8_t> kind_filter, records::Aspect aspect,
                                 std::uint64_t stamp, std::uint64_t generation);

}  // namespace vesk::map
