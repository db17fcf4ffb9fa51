#include "dsp/processed_region.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/region_shape.hpp"

namespace vesk::dsp {

ProcessedRegion apply_fades_and_gain(std::span<const float> samples, std::uint32_t sample_rate,
                                     const records::ProcessParams& params) {
    const std::uint64_t n = samples.size() / 2;
    RegionShape sh = region_shape(n, sample_rate, params);
    const std::uint64_t start = sh.start, end = sh.end, len = sh.frames;

    ProcessedRegion out;
    out.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(2 * start),
                       samples.begin() + static_cast<std::ptrdiff_t>(2 * end));
    out.frames = len;
    out.sample_rate = sample_rate;
    out.start_frame = start;
    out.end_frame = end;
    out.reversed = params.reverse;
    float* r = out.samples.data();
    const float* src = samples.data();

    // Edge crossfade.
    const std::uint64_t x = sh.blend_frames;
    const auto xf = static_cast<float>(x);
    if (sh.blend == RegionShape::Blend::Tail) {
        // The region's tail blends into the frames before it, so the jump from the end
        // back to the start continues the source audio.
        for (std::uint64_t i = 0; i < x; ++i) {
            const float theta = (static_cast<float>(i + 1) / xf) * kQuarterTurn;
            const float c = std::cos(theta), s = std::sin(theta);
            const std::uint64_t dst = len - x + i, from = start - x + i;
            for (int ch = 0; ch < 2; ++ch)
                r[2 * dst + ch] = r[2 * dst + ch] * c + src[2 * from + ch] * s;
        }
    } else if (sh.blend == RegionShape::Blend::Head) {
        // The region's head blends from the frames after its end.
        for (std::uint64_t i = 0; i < x; ++i) {
            const float theta = (static_cast<float>(i) / xf) * kQuarterTurn;
            const float c = std::cos(theta), s = std::sin(theta);
            const std::uint64_t from = end + i;
            for (int ch = 0; ch < 2; ++ch)
                r[2 * i + ch] = r[2 * i + ch] * s + src[2 * from + ch] * c;
        }
    }

    // Reverse, both channels together.
    if (params.reverse && len > 1) {
        for (std::uint64_t i = 0, j = len - 1; i < j; ++i, --j) {
            std::swap(r[2 * i], r[2 * j]);
            std::swap(r[2 * i + 1], r[2 * j + 1]);
        }
    }

    // Gain, or normalisation to -1 dBFS plus the gain.
    if (len > 0) {
        if (params.normalize) {
            float peak = 0.0f;
            for (float v : out.samples) {
                const float a = std::abs(v);
                peak = a > peak ? a : peak;  // NaN compares false and is skipped
            }
            normalise_shape(sh, peak);
        }
        if (sh.apply_gain)
            for (float& v : out.samples)
                v *= sh.gain;
    }

    // Linear fades; they overlap when together longer than the region.
    const std::uint64_t fi = sh.fade_in;
    for (std::uint64_t i = 0; i < fi; ++i) {
        const float k = static_cast<float>(i) / static_cast<float>(fi);
        r[2 * i] *= k;
        r[2 * i + 1] *= k;
    }
    const std::uint64_t fo = sh.fade_out;
    for (std::uint64_t j = 0; j < fo; ++j) {
        const float k = static_cast<float>(j) / static_cast<float>(fo);
        const std::uint64_t f = len - 1 - j;
        r[2 * f] *= k;
        r[2 * f + 1] *= k;
    }
    return out;
}

}  // namespace vesk::dsp
