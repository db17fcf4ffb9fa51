#include "dsp/processed_region.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating.hpp"

namespace vesk::dsp {
namespace {

constexpr float kQuarterTurn = 1.5707964f;

// seconds x rate in double precision, negative seconds as 0.
double frames_of(double seconds, std::uint32_t rate) {
    return static_cast<double>(rate) * std::max(seconds, 0.0);
}

std::uint64_t rounded_frames(double seconds, std::uint32_t rate) {
    return base::round_saturating<std::uint64_t>(frames_of(seconds, rate));
}

std::uint64_t truncated_frames(double seconds, std::uint32_t rate) {
    return base::saturating_cast<std::uint64_t>(frames_of(seconds, rate));
}

}  // namespace

ProcessedRegion apply_fades_and_gain(std::span<const float> samples, std::uint32_t sample_rate,
                                     const records::ProcessParams& params) {
    const std::uint64_t n = samples.size() / 2;

    // 1-2. Region bounds: never empty while the file has frames.
    std::uint64_t start =
        params.region_start ? rounded_frames(*params.region_start, sample_rate) : 0;
    start = std::min(start, n == 0 ? 0 : n - 1);
    std::uint64_t end = n;
    if (params.region_end) {
        const std::uint64_t e0 = std::min(rounded_frames(*params.region_end, sample_rate), n);
        end = e0 > start ? e0 : start + 1;
    }
    end = std::min(end, n);
    const std::uint64_t len = end - start;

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

    // 3. Edge crossfade when the region is a proper part of the file.
    if (start > 0 || end < n) {
        const std::uint64_t x = std::min(len / 2, truncated_frames(params.crossfade, sample_rate));
        if (x > 1) {
            const auto xf = static_cast<float>(x);
            if (start >= x) {
                // The region's tail blends into the frames before it, so the jump from
                // the end back to the start continues the source audio.
                for (std::uint64_t i = 0; i < x; ++i) {
                    const float theta = (static_cast<float>(i + 1) / xf) * kQuarterTurn;
                    const float c = std::cos(theta), s = std::sin(theta);
                    const std::uint64_t dst = len - x + i, from = start - x + i;
                    for (int ch = 0; ch < 2; ++ch)
                        r[2 * dst + ch] = r[2 * dst + ch] * c + src[2 * from + ch] * s;
                }
            } else if (n - end >= x) {
                // The region's head blends from the frames after its end.
                for (std::uint64_t i = 0; i < x; ++i) {
                    const float theta = (static_cast<float>(i) / xf) * kQuarterTurn;
                    const float c = std::cos(theta), s = std::sin(theta);
                    const std::uint64_t from = end + i;
                    for (int ch = 0; ch < 2; ++ch)
                        r[2 * i + ch] = r[2 * i + ch] * s + src[2 * from + ch] * c;
                }
            }
        }
    }

    // 4. Reverse, both channels together.
    if (params.reverse && len > 1) {
        for (std::uint64_t i = 0, j = len - 1; i < j; ++i, --j) {
            std::swap(r[2 * i], r[2 * j]);
            std::swap(r[2 * i + 1], r[2 * j + 1]);
        }
    }

    // 5. Gain, or normalisation to -1 dBFS plus the gain.
    float g = std::pow(10.0f, static_cast<float>(params.gain_db) / 20.0f);
    if (len > 0) {
        if (params.normalize) {
            float peak = 0.0f;
            for (float v : out.samples) {
                const float a = std::abs(v);
                peak = a > peak ? a : peak;  // NaN compares false and is skipped
            }
            if (peak > 0.000001f)
                g = g * 0.8912509f / peak;
        }
        // A non-finite gain (a huge or NaN gainDb) would turn the region into
        // infinities or NaN; it silences it instead.
        if (!std::isfinite(g))
            g = 0.0f;
        if (std::abs(g - 1.0f) > 0.000001f)
            for (float& v : out.samples)
                v *= g;
    }

    // 6-7. Linear fades; they overlap when together longer than the region.
    const std::uint64_t fi = std::min(len, truncated_frames(params.fade_in, sample_rate));
    for (std::uint64_t i = 0; i < fi; ++i) {
        const float k = static_cast<float>(i) / static_cast<float>(fi);
        r[2 * i] *= k;
        r[2 * i + 1] *= k;
    }
    const std::uint64_t fo = std::min(len, truncated_frames(params.fade_out, sample_rate));
    for (std::uint64_t j = 0; j < fo; ++j) {
        const float k = static_cast<float>(j) / static_cast<float>(fo);
        const std::uint64_t f = len - 1 - j;
        r[2 * f] *= k;
        r[2 * f + 1] *= k;
    }
    return out;
}

}  // namespace vesk::dsp
