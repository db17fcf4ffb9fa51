#pragma once

// The key-profile match every key decision goes through: the Pearson correlation of
// a 12-class chroma with the major and minor profiles on each of the 12 tonics.

#include <cstdint>
#include <span>

#include "keys/key.hpp"

namespace vesk::detect {

struct KeyEstimate {
    float correlation = 0;             // of the best of the 24 candidates
    float margin = 0;                  // best minus second best
    std::uint8_t mode = keys::kNoKey;  // 0 major, 1 minor, 255 no estimate
    std::uint8_t tonic = 0;            // pitch class, C = 0
};

// `chroma` holds 12 values on any scale, C first. No estimate when they sum to 0 or
// less. Equal correlations keep the earlier candidate (C before C sharp, major before
// minor).
KeyEstimate match_key_profiles(std::span<const float, 12> chroma);

}  // namespace vesk::detect
