#pragma once

// What a file's name, folders and embedded tags settle about one sample, before or
// after its analysis. The library database copies these fields into the sample row's
// columns of the same names; the analysis completes tempo, beat grid and key in place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/rhythm.hpp"

namespace vesk::meta {

// Stored kind codes.
inline constexpr std::uint8_t kKindOneShot = 0;
inline constexpr std::uint8_t kKindLoop = 1;
inline constexpr std::uint8_t kKindMidi = 2;

// Stored tempo and key source codes.
inline constexpr std::uint8_t kSourceNone = 0;
inline constexpr std::uint8_t kSourceName = 1;
inline constexpr std::uint8_t kSourceMetadata = 2;
inline constexpr std::uint8_t kSourceAudio = 3;
inline constexpr std::uint8_t kSourceUser = 4;
inline constexpr std::uint8_t kSourceEstimate = 5;

struct ResolvedMetadata {
    std::optional<double> bpm;              // BPM
    std::vector<std::string> auto_tags;     // tag words, first appearance first, no duplicates
    std::optional<records::Rhythm> rhythm;  // beat grid
    std::optional<std::string> category;    // one of the category names
    std::uint8_t key_mode = 255;            // 0 major, 1 minor, 2 root note only, 255 no key
    std::uint8_t key_pc = 0;                // pitch class 0-11 when key_mode is not 255
    std::uint8_t kind = kKindOneShot;       // 0 one-shot, 1 loop, 2 MIDI file
    std::uint8_t bpm_source = kSourceNone;
    std::uint8_t key_source = kSourceNone;
};

}  // namespace vesk::meta
