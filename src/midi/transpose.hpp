#pragma once

// Transposing a key and folding the result into 0..127 by whole octaves. 64-bit
// arithmetic and a closed form, so any 32-bit transposition is exact and immediate.

#include <cstdint>

namespace vesk::midi {

// Above 127: the highest value not above 127 that is a whole number of octaves
// lower; below 0: the lowest value not below 0 a whole number of octaves higher.
constexpr std::uint8_t fold_into_midi_range(std::int64_t key) {
    if (key > 127)
        key -= 12 * ((key - 127 + 11) / 12);
    else if (key < 0)
        key += 12 * ((-key + 11) / 12);
    return static_cast<std::uint8_t>(key);
}

constexpr std::uint8_t transpose_key(std::uint8_t key, std::int32_t semitones) {
    return fold_into_midi_range(std::int64_t{key} + semitones);
}

}  // namespace vesk::midi
