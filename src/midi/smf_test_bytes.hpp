#pragma once

// Test helpers that build Standard MIDI File bytes by hand.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vesk::midi::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

inline Bytes vlq(std::uint32_t v) {
    Bytes out{std::uint8_t(v & 0x7F)};
    while (v >>= 7)
        out.insert(out.begin(), std::uint8_t((v & 0x7F) | 0x80));
    return out;
}

// "MThd", header length, format, track count, division, and any padding beyond 6.
inline Bytes header(std::uint16_t format, std::uint16_t division, std::uint32_t length = 6) {
    Bytes out = cat({{'M', 'T', 'h', 'd'},
                     be32(length),
                     {std::uint8_t(format >> 8), std::uint8_t(format), 0, 1,
                      std::uint8_t(division >> 8), std::uint8_t(division)}});
    out.resize(out.size() + (length > 6 ? length - 6 : 0), 0);
    return out;
}

inline Bytes chunk(const std::string& id, const Bytes& data) {
    return cat({Bytes(id.begin(), id.end()), be32(std::uint32_t(data.size())), data});
}

inline Bytes track(const Bytes& events) {
    return chunk("MTrk", events);
}

// A whole file: format 1 at 480 ticks per quarter note unless told otherwise.
inline Bytes smf_bytes(std::initializer_list<Bytes> tracks, std::uint16_t format = 1,
                       std::uint16_t division = 480) {
    Bytes out = header(format, division);
    for (const Bytes& t : tracks)
        out = cat({out, track(t)});
    return out;
}

inline const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

}  // namespace vesk::midi::test
