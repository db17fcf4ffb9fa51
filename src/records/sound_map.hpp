#pragma once

// One layout of the sound map, its group labels, and which of its points pass the
// current filters. Points and matches travel as Base64 of packed bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json/writer.hpp"

namespace vesk::records {

// One point before packing; x and y on the map's 0-1 scale.
struct MapPoint {
    std::int64_t id = 0;
    double x = 0;
    double y = 0;
    std::uint8_t group = 0;
    std::uint8_t brightness = 0;
    std::uint8_t level = 0;
};

inline constexpr std::size_t kMapPointBytes = 12;

// 12 bytes per point, little-endian: id (its low 32 bits), x and y as u16 (times
// 65535, rounded, clamped), group, brightness, level, 0.
std::vector<std::uint8_t> pack_map_points(std::span<const MapPoint> points);

// Bit i is bit (i & 7) of byte (i >> 3), least significant first.
std::vector<std::uint8_t> pack_match_bits(std::span<const bool> matches);

struct MapLabel {
    std::uint8_t group = 0;
    float x = 0;
    float y = 0;
    std::uint64_t count = 0;
};

struct SoundMap {
    std::string key;          // identifies the layout in the map cache
    std::uint64_t count = 0;  // number of points
    std::string points;       // Base64 of the packed points
    std::vector<MapLabel> labels;
    std::int64_t described = 0;
    std::int64_t pending = 0;
    // The library's samples of the map's kind that it leaves out, by why.
    std::int64_t offline = 0;      // on a drive that is not connected
    std::int64_t failed = 0;       // could not be read
    std::int64_t no_features = 0;  // silent, or too short to describe
};

struct MapMatches {
    std::optional<std::string> bits;  // Base64 of the bit set; none when every point matches
    std::uint64_t matched = 0;
};

// Builds the result from one flag per point: bits is left out when all match.
MapMatches map_matches_from(std::span<const bool> matches);

void write_json(json::Writer& w, const MapLabel& l);
void write_json(json::Writer& w, const SoundMap& m);
void write_json(json::Writer& w, const MapMatches& m);

}  // namespace vesk::records
