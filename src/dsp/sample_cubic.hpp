#pragma once
// dsp/sample_cubic.hpp: four-point Catmull-Rom read of an interleaved stereo buffer at a
// fractional frame position. The mixer's varispeed voices call it for every output
// sample under the mixer lock, so it is inline, reads exactly four values and never
// allocates.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/saturating.hpp"

namespace vesk::dsp {

// `frames` frames of interleaved stereo in `samples`; `channel` 0 left, 1 right. With
// `wrap` every frame index is taken modulo `frames` (frame -1 is the last frame);
// without it, frames outside the buffer read as 0. A NaN position counts as 0. The
// caller never passes an empty buffer with `wrap` set.
// The same read over frames that `value(k, channel)` gives (0 <= k < frames).
template <class Value>
inline float sample_cubic_of(const Value& value, std::uint64_t frames, double position,
                             unsigned channel, bool wrap) noexcept {
    if (std::isnan(position))
        position = 0.0;
    const double base = std::floor(position);
    const std::int64_t i = base::saturating_cast<std::int64_t>(base);
    const float t = static_cast<float>(position - base);
    const auto n = static_cast<std::int64_t>(frames);
    auto at = [&](std::int64_t k) -> float {
        if (wrap) {
            if (n <= 0)
                return 0.0f;
            k %= n;
            if (k < 0)
                k += n;
        } else if (k < 0 || k >= n) {
            return 0.0f;
        }
        return value(static_cast<std::uint64_t>(k), channel);
    };
    // Saturated positions must not overflow the neighbour indices.
    const std::int64_t im1 = i == INT64_MIN ? i : i - 1;
    const std::int64_t ip1 = i >= INT64_MAX - 1 ? INT64_MAX : i + 1;
    const std::int64_t ip2 = i >= INT64_MAX - 2 ? INT64_MAX : i + 2;
    const float p0 = at(im1), p1 = at(i), p2 = at(ip1), p3 = at(ip2);
    return p1
           + t
                 * ((p2 - p0) / 2.0f
                    + t
                          * ((2.0f * p2 - 2.5f * p1 + p0 - p3 / 2.0f)
                             + t * (1.5f * (p1 - p2) + (p3 - p0) / 2.0f)));
}

inline float sample_cubic(const float* samples, std::uint64_t frames, double position,
                          unsigned channel, bool wrap) noexcept {
    return sample_cubic_of([samples](std::uint64_t k, unsigned ch) { return samples[2 * k + ch]; },
                           frames, position, channel, wrap);
}

}  // namespace vesk::dsp
