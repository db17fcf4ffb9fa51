#pragma once

// The key of a long recording, block by block: every block's folded chroma adds to a
// running sum, and a key is reported only when two successive confident estimates
// agree.

#include <array>
#include <cstdint>

#include "features/feature_set.hpp"
#include "keys/key.hpp"

namespace vesk::detect {

struct KeyTracker {
    std::array<float, 12> sum{};                 // folded chroma of every block seen
    std::uint8_t candidate_mode = keys::kNoKey;  // last estimate that passed; 255 none
    std::uint8_t candidate_tonic = 0;
};

// Adds the block's chroma to the sum; with `decide` set, also matches this block alone
// and returns its key (pc = tonic) when it agrees with the previous candidate and clears
// the stricter thresholds. Otherwise mode 255.
keys::Key estimate_key(KeyTracker& tracker, const features::FeatureSet& features, bool decide);

// The features' damped fine chroma folded around the tuning of their fine chroma.
features::Chroma12 folded_chroma(const features::FeatureSet& features);

}  // namespace vesk::detect
