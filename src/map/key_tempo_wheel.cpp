/*
 * Turns the key, tempo and subdivision of a row into a point in the unit square.
 * layout_key_tempo_wheel filters the rows, gets a point based on the tags alone from
 * wheel_base_position, then shifts it by an offset hashed from the row id and clamps it. Nothing
 * is kept between calls, so equal rows and arguments give equal layouts.
 */
#include "map/key_tempo_wheel.hpp"

#include <algorithm>
#include <cmath>

#include "map/splitmix.hpp"
#include "sounds/similarity_index.hpp"

namespace vesk::map {

std::optional<CamelotPosition> camelot_position(std::uint8_t key_mode, std::uint8_t key_pc) {
    if (key_mode != 0 && key_mode != 1)
        return std::nullopt;
    // A minor key is raised 3 semitones to its relative major, so the two share a number;
    // multiplying by 7 then counts steps along the circle of fifths. A minor gives (9 + 3) % 12 =
    // 0 and number 8; B major gives 77 % 12 = 5 and number 1.
    const int shift = key_mode == 0 ? 0 : 3;
    const int r = (key_pc + shift) % 12;
    const int o = (7 * r) % 12;
    return CamelotPosition{o < 5 ? o + 8 : o - 4, key_mode == 0};
}

float wheel_tempo_value(std::optional<double> bpm) {
    if (!bpm || !std::isfinite(*bpm) || *bpm <= 0.0)
        return 0.0f;
    // The lowest result here is 0.08, which keeps 0 distinct for rows without a usable tempo. 120
    // BPM gives 0.4 * 0.92 + 0.08 = 0.448.
    const auto t = static_cast<float>(std::clamp((*bpm - 40.0) / 200.0, 0.0, 1.0));
    return t * 0.92f + 0.08f;
}

Point2 wheel_base_position(const sounds::TempoKeyRow& row, records::Aspect aspect) {
    const auto camelot = camelot_position(row.key_mode, row.key_pc);
    const float tempo = wheel_tempo_value(row.bpm);
    float s = 0.0f;
    if (row.subdivision && *row.subdivision >= 2 && *row.subdivision <= 4)
        s = static_cast<float>(*row.subdivision - 1) / 3.0f;
    const float k = camelot ? static_cast<float>(camelot->number) / 12.0f : 0.0f;
    switch (aspect) {
        case records::Aspect::kKey: {
            if (!camelot)
                return {0.5f, 0.5f};
            const float theta =
                static_cast<float>(camelot->number - 1) * 6.28318530717958647692f / 12.0f;
            const float radius = camelot->major ? 0.44f : 0.36f;
            return {0.5f - std::cos(theta) * radius, 0.5f + std::sin(theta) * radius};
        }
        case records::Aspect::kTempo:
            // Number 1 lands at 0.25 and number 12 at 0.8, so 0.2 is left to rows without a key.
            return {0.6f * k + 0.2f, tempo};
        case records::Aspect::kSubdivision:
            return {s, tempo};
        default:
            return {0.75f * s + 0.22f * k, tempo};
    }
}

MapLayout layout_key_tempo_wheel(std::span<const sounds::TempoKeyRow> rows,
                                 std::optional<std::uint8_t> kind_filter, records::Aspect aspect,
                                 std::uint64_t stamp, std::uint64_t generation) {
    MapLayout layout;
    layout.generation = generation;
    layout.stamp = stamp;
    layout.kind_filter = kind_filter;
    layout.aspect = aspect;
    for (const auto& row : rows) {
        if (kind_filter && row.kind != *kind_filter)
            continue;
        Point2 p = wheel_base_position(row, aspect);
        // The upper 16 bits shift x and the lower 16 shift y, each by at most 0.025.
        const auto u = static_cast<std::uint32_t>(splitmix64(static_cast<std::uint64_t>(row.id)));
        p.x += (static_cast<float>(u >> 16) / 65535.0f - 0.5f) * 0.05f;
        p.y += (static_cast<float>(u % 65536) / 65535.0f - 0.5f) * 0.05f;
        p.x = std::clamp(p.x, 0.0f, 1.0f);
        p.y = std::clamp(p.y, 0.0f, 1.0f);
        layout.ids.push_back(row.id);
        layout.positions.push_back(p);
        layout.attributes.push_back({sounds::kNoCategory, 0, 0});
    }
    return layout;
}

}  // namespace vesk::map
