/*
 * Computes features for sample blocks, remembering the result of the latest constant-valued block
 * so that a run of equal ones, such as silence, is worked out once. Varying blocks go straight to
 * extract_features and leave the remembered result in place.
 */
#include "features/constant_block.hpp"

#include <algorithm>
#include <cstring>

namespace vesk::features {
namespace {

std::uint32_t bits_of(float v) {
    std::uint32_t b = 0;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The one value every sample holds, bit for bit (so -0 and +0 differ, as they may in the
// features' sums).
std::optional<std::uint32_t> constant_bits(std::span<const float> samples) {
    if (samples.empty())
        return std::nullopt;
    const std::uint32_t first = bits_of(samples[0]);
    // Comparing bits also lets a block of one repeated NaN count as constant, which float equality
    // would not.
    const bool constant = std::all_of(samples.begin(), samples.end(),
                                      [first](float v) { return bits_of(v) == first; });
    return constant ? std::optional(first) : std::nullopt;
}

}  // namespace

std::optional<FeatureSet> ConstantBlockFeatures::extract(std::span<const float> samples,
                                                         std::uint32_t sample_rate,
                                                         FeatureParts parts) {
    const auto bits = constant_bits(samples);
    if (!bits)
        return extract_features(samples, sample_rate, parts);
    // Length, sample rate and requested parts must match too, since each is an input to the
    // extraction.
    if (last_ && last_->bits == *bits && last_->length == samples.size()
        && last_->sample_rate == sample_rate && last_->parts.vector == parts.vector
        && last_->parts.chroma == parts.chroma)
        return last_->features;
    last_ = Last{*bits, samples.size(), sample_rate, parts,
                 extract_features(samples, sample_rate, parts)};
    return last_->features;
}

}  // namespace vesk::features
