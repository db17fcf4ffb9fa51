/*
 * Packs map points and match flags into bytes and writes the map records as JSON. map_matches_from
 * counts the flags, then packs and encodes them only if some point fails. The points of a SoundMap
 * are already Base64 text when they are written here.
 */
#include "records/sound_map.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "base/saturating.hpp"
#include "records/json_text.hpp"

namespace vesk::records {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::uint16_t map_coordinate(double v) {
    // Saturates instead of wrapping: 0.5 gives 32767.5 and rounds to 32768, while 2.0 stays at
    // 65535.
    return base::round_saturating<std::uint16_t>(v * 65535.0);
}

}  // namespace

std::vector<std::uint8_t> pack_map_points(std::span<const MapPoint> points) {
    std::vector<std::uint8_t> out;
    out.reserve(points.size() * kMapPointBytes);
    for (const auto& p : points) {
        // The unsigned casts make the cut well defined for negative ids: -2 becomes 0xfffffffe.
        // Ids that differ by a multiple of 2^32 pack to the same bytes.
        const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p.id));
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<std::uint8_t>(low >> shift));
        }
        put_u16(out, map_coordinate(p.x));
        put_u16(out, map_coordinate(p.y));
        out.push_back(p.group);
        out.push_back(p.brightness);
        out.push_back(p.level);
        // Fills the record up to kMapPointBytes: 4 for the id, 4 for x and y, 3 single bytes and
        // this one.
        out.push_back(0);
    }
    return out;
}

std::vector<std::uint8_t> pack_match_bits(std::span<const bool> matches) {
    // Rounds up to whole bytes: 10 flags give 17 / 8 = 2, and no flags give none.
    std::vector<std::uint8_t> out((matches.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (matches[i])
            out[i >> 3] = static_cast<std::uint8_t>(out[i >> 3] | (1u << (i & 7)));
    }
    return out;
}

MapMatches map_matches_from(std::span<const bool> matches) {
    MapMatches m;
    m.matched = static_cast<std::uint64_t>(std::count(matches.begin(), matches.end(), true));
    // An empty map also counts as all matching, since 0 equals 0. If nothing matches in a map with
    // points, the bits are still sent, all zero.
    if (m.matched != matches.size())
        m.bits = base::base64_encode(pack_match_bits(matches));
    return m;
}

void write_json(json::Writer& w, const MapLabel& l) {
    w.begin_object();
    w.field_int("group", l.group);
    w.field_f32("x", l.x);
    w.field_f32("y", l.y);
    w.field_int("count", l.count);
    w.end_object();
}

void write_json(json::Writer& w, const SoundMap& m) {
    w.begin_object();
    w.field_str("key", m.key);
    w.field_int("count", m.count);
    w.field_str("points", m.points);
    w.key("labels");
    write_json(w, m.labels);
    w.field_int("described", m.described);
    w.field_int("pending", m.pending);
    w.key("leftOut");
    w.begin_object();
    w.field_int("offline", m.offline);
    w.field_int("failed", m.failed);
    w.field_int("noFeatures", m.no_features);
    w.end_object();
    w.end_object();
}

void write_json(json::Writer& w, const MapMatches& m) {
    w.begin_object();
    w.field_str("bits", m.bits);
    w.field_int("matched", m.matched);
    w.end_object();
}

}  // namespace vesk::records
