#pragma once

// The features of a block whose samples all hold one value (digital silence, or the
// constant that zeros decode to in an 8-bit file) depend on nothing but that value, the
// block's length, the rate and the parts asked for. A long run of such blocks (an hour
// of written zeros) is analysed once: each later block of the run gets the features the
// first one gave, the same figures as analysing it again.

#include <cstdint>
#include <optional>
#include <span>

#include "features/feature_set.hpp"

namespace vesk::features {

class ConstantBlockFeatures {
  public:
    // extract_features of `samples`, taken from the last constant block when this one is
    // the same block.
    std::optional<FeatureSet> extract(std::span<const float> samples, std::uint32_t sample_rate,
                                      FeatureParts parts);

  private:
    struct Last {
        std::uint32_t bits = 0;  // the value, bit for bit
        std::size_t length = 0;
        std::uint32_t sample_rate = 0;
        FeatureParts parts;
        std::optional<FeatureSet> features;
    };
    std::optional<Last> last_;
};

}  // namespace vesk::features
