#pragma once

// The drum class of a General MIDI drum pitch; the one table that clip notes, the
// note roll and the kit voices share.

#include <cstdint>

#include "midi/notes_in.hpp"

namespace vesk::midi {

// Kick 35 36; snare 38 40; clap 39; hat 42 44; open hat 46; cymbal 49 51 52 53 55
// 57 59; every other pitch (toms, percussion, anything below 35 or above 59) perc.
constexpr records::DrumRole drum_class_of_pitch(std::uint8_t pitch) {
    using records::DrumRole;
    switch (pitch) {
        case 35:
        case 36:
            return DrumRole::kKick;
        case 38:
        case 40:
            return DrumRole::kSnare;
        case 39:
            return DrumRole::kClap;
        case 42:
        case 44:
            return DrumRole::kHat;
        case 46:
            return DrumRole::kOpenHat;
        case 49:
        case 51:
        case 52:
        case 53:
        case 55:
        case 57:
        case 59:
            return DrumRole::kCymbal;
        default:
            return DrumRole::kPerc;
    }
}

// The class number, 0 (kick) .. 6 (cymbal).
constexpr std::uint8_t drum_class_number(std::uint8_t pitch) {
    return static_cast<std::uint8_t>(drum_class_of_pitch(pitch));
}

}  // namespace vesk::midi

namespace vesk::midi {

// Which notes of a file are drums, as its callers decide it.
inline constexpr std::uint8_t kDrumModeNone = 0;       // no drum notes
inline constexpr std::uint8_t kDrumModeChannel10 = 1;  // the notes on channel index 9
inline constexpr std::uint8_t kDrumModeAll = 2;        // every note

constexpr bool is_drum_note(std::uint8_t drum_mode, std::uint8_t channel) {
    return drum_mode == kDrumModeAll || (drum_mode == kDrumModeChannel10 && channel == 9);
}

}  // namespace vesk::midi
