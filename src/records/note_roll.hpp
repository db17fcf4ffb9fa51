#pragma once

// The note roll of a MIDI sample: 4 bytes per note in time order, sent as Base64.

#include <cstdint>
#include <span>
#include <vector>

namespace vesk::records {

struct RollNote {
    double start = 0;      // in any time unit ...
    double length = 0;     // ... the same as the clip length's
    std::uint8_t key = 0;  // MIDI key, or 0x80 | drum role index (drum_role.hpp order)
    std::uint8_t velocity = 0;
};

// byte 0: start / clip length * 255, rounded down, within 0-254; byte 1: length on the
// same scale, rounded, within 1-255; byte 2: key; byte 3: velocity.
std::vector<std::uint8_t> pack_note_roll(std::span<const RollNote> notes, double clip_length);

}  // namespace vesk::records
