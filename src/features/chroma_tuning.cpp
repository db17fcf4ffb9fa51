/*
 * Estimates how far a 120-bin chroma sits off the semitone grid, then uses such an offset to sum
 * the bins into 12 normalised classes.
 */
#include "features/chroma_tuning.hpp"

#include <cmath>
#include <numbers>

#include "base/saturating.hpp"

namespace vesk::features {

std::int64_t tuning_offset(const FineChroma& chroma) {
    double y = 0.0;
    double x = 0.0;
    for (std::size_t i = 0; i < chroma.size(); ++i) {
        // One semitone is a full turn, so bins 9 and 10 count as neighbours. Bin 96 lies at 6/10
        // of a turn, which atan2 reports as -4.
        const double angle = static_cast<double>(i % 10) * (2.0 * std::numbers::pi) / 10.0;
        y += std::sin(angle) * static_cast<double>(chroma[i]);
        x += std::cos(angle) * static_cast<double>(chroma[i]);
    }
    const double t = std::atan2(y, x) / (2.0 * std::numbers::pi) * 10.0;
    return base::round_saturating<std::int64_t>(t);
}

Chroma12 fold_chroma(const FineChroma& chroma, std::int64_t offset) {
    Chroma12 classes{};
    const std::int64_t h = offset % 120;  // any offset, without overflow
    for (std::int64_t p = 0; p < 12; ++p) {
        float sum = 0.0f;
        for (std::int64_t k = -5; k <= 4; ++k) {
            std::int64_t index = (h + 10 * p + k) % 120;
            // The remainder keeps the sign in C++: index -5 becomes 115.
            if (index < 0)
                index += 120;
            sum += chroma[static_cast<std::size_t>(index)];
        }
        classes[static_cast<std::size_t>(p)] = sum;
    }
    float total = 0.0f;
    for (const float v : classes)
        total += v;
    // An all-zero chroma stays zero instead of dividing by 0.
    if (total > 0.0f) {
        for (float& v : classes)
            v /= total;
    }
    return classes;
}

}  // namespace vesk::features
