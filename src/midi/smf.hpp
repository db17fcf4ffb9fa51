#pragma once

// The byte layer of Standard MIDI Files: tracks of timed events, read leniently.
// Damage inside a track ends that track and keeps what came before it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace vesk::midi {

inline constexpr std::size_t kMaxSmfTracks = 1024;

// 0x80..0xEF; data2 is 0 for the one-data-byte messages 0xC0..0xDF.
struct SmfChannelMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    friend bool operator==(const SmfChannelMessage&, const SmfChannelMessage&) = default;
};

struct SmfMeta {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> data;
    friend bool operator==(const SmfMeta&, const SmfMeta&) = default;
};

// status 0xF0 or 0xF7.
struct SmfSysex {
    std::uint8_t status = 0;
    std::vector<std::uint8_t> data;
    friend bool operator==(const SmfSysex&, const SmfSysex&) = default;
};

struct SmfEvent {
    std::uint64_t tick = 0;  // sum of all delta times before it in its track
    std::variant<SmfChannelMessage, SmfMeta, SmfSysex> body;
};

struct SmfTrack {
    std::vector<SmfEvent> events;  // in file order; end of track is not stored
    std::uint64_t end_tick = 0;    // where reading stopped, that event's delta included
};

struct Smf {
    std::vector<SmfTrack> tracks;  // 1 .. kMaxSmfTracks
    std::uint16_t format = 0;      // the header's values as stored
    std::uint16_t division = 0;
};

// Errors: "Not a MIDI file", "This MIDI file has no tracks".
base::Result<Smf> read_smf(std::span<const std::uint8_t> bytes);

}  // namespace vesk::midi
