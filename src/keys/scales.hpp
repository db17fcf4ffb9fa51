#pragma once

// Scale questions of the key filter.

#include <cstdint>
#include <span>
#include <vector>

#include "keys/key.hpp"

namespace vesk::keys {

// Distinct pitch classes (root + step) mod 12 in order of first appearance; an empty
// step list gives an empty list.
std::vector<std::uint8_t> scale_pitch_classes(std::uint8_t root,
                                              std::span<const std::uint8_t> steps);

// The major and minor keys (mode 0 or 1) whose seven notes hold enough of the scale's
// distinct pitch classes (n of them below 6, n - 1 for 6 or 7, 7 from 8 on), in the
// order pitch class 0 to 11, major before minor. An empty step list keeps all 24 keys.
std::vector<Key> scale_filter_keys(std::uint8_t root, std::span<const std::uint8_t> steps);

}  // namespace vesk::keys
