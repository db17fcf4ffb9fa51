#pragma once

// Keys written as text: note names with accidentals and mode words ("F#m", "Ebmaj",
// "Csharp minor" is not one), and Camelot codes ("8A" is A minor, "8B" C major).

#include <cstdint>
#include <optional>
#include <string_view>

#include "keys/key.hpp"

namespace vesk::keys {

// Mode word codes.
inline constexpr std::uint8_t kNoModeWord = 0;
inline constexpr std::uint8_t kMinorWord = 1;
inline constexpr std::uint8_t kMajorWord = 2;
inline constexpr std::uint8_t kNotModeWord = 255;

// "" -> 0; "m" -> 1, "M" -> 255; otherwise, ASCII lower-cased and trailing digits
// dropped: m, mi, min, moll, minor -> 1; ma, maj, dur, major -> 2; else 255.
std::uint8_t mode_from_suffix(std::string_view text);

struct KeyName {
    int offset = 0;                        // letter value plus accidental, -1 .. 12
    std::uint8_t mode_code = kNoModeWord;  // 0, 1 or 2
    bool explicit_key = false;             // an accidental or a mode word was written
};

// A note letter, an optional accidental and an optional mode word; none otherwise.
// Lower-case natural letters need a mode word other than a lone "m" ("am" is no key,
// "amin" is A minor), so ordinary words are not read as keys.
std::optional<KeyName> parse_key_name(std::string_view text);

// A trimmed key text: a Camelot code first, then a note name (also with its first
// letter upper-cased). The result's mode is 0 or 1; a bare note reads as major.
std::optional<Key> parse_key_text(std::string_view text);

}  // namespace vesk::keys
