#include "dsp/region_shape.hpp"

#include <algorithm>

#include "base/saturating.hpp"

namespace vesk::dsp {
namespace {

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

RegionShape region_shape(std::uint64_t n, std::uint32_t sample_rate,
                         const records::ProcessParams& params) {
    RegionShape sh;
    // Region bounds: never empty while the file has frames.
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
    sh.start = start;
    sh.end = end;
    sh.frames = len;

    // The edge crossfade when the region is a proper part of the file.
    if (start > 0 || end < n) {
        const std::uint64_t x = std::min(len / 2, truncated_frames(params.crossfade, sample_rate));
        if (x > 1) {
            if (start >= x)
                sh.blend = RegionShape::Blend::Tail;
            else if (n - end >= x)
                sh.blend = RegionShape::Blend::Head;
            sh.blend_frames = sh.blend == RegionShape::Blend::None ? 0 : x;
        }
    }
    set_shape_gain(sh, std::pow(10.0f, static_cast<float>(params.gain_db) / 20.0f));
    sh.fade_in = std::min(len, truncated_frames(params.fade_in, sample_rate));
    sh.fade_out = std::min(len, truncated_frames(params.fade_out, sample_rate));
    return sh;
}

void normalise_shape(RegionShape& sh, float peak) {
    if (peak > 0.000001f)
        set_shape_gain(sh, sh.gain * 0.8912509f / peak);
}

RegionShape full_region_shape(std::span<const float> source, std::uint32_t sample_rate,
                              const records::ProcessParams& params) {
    const std::uint64_t n = source.size() / 2;
    RegionShape sh = region_shape(n, sample_rate, params);
    sh.reversed = params.reverse;
    if (!params.normalize || sh.frames == 0)
        return sh;
    // The peak of the blended region: the source's own frames, then the blended ones.
    std::uint64_t lo = 0, hi = sh.frames;
    if (sh.blend == RegionShape::Blend::Tail)
        hi -= sh.blend_frames;
    else if (sh.blend == RegionShape::Blend::Head)
        lo = sh.blend_frames;
    const auto larger = [](float a, float peak) {
        return a > peak ? a : peak;  // NaN compares false and is skipped
    };
    // In independent lanes, which the compiler can vectorise: minutes of audio are
    // read here while the play waits.
    constexpr std::size_t kLanes = 16;
    float lanes[kLanes] = {};
    std::uint64_t i = 2 * (sh.start + lo);
    const std::uint64_t stop = 2 * (sh.start + hi);
    for (; i + kLanes <= stop; i += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k)
            lanes[k] = larger(std::abs(source[i + k]), lanes[k]);
    float peak = 0.0f;
    for (float v : lanes)
        peak = larger(v, peak);
    const auto take = [&](float v) {
        peak = larger(std::abs(v), peak);
    };
    for (; i < stop; ++i)
        take(source[i]);
    RegionShape blend_only = sh;
    blend_only.apply_gain = false;
    blend_only.fade_in = blend_only.fade_out = 0;
    blend_only.reversed = false;
    const auto take_frame = [&](std::uint64_t p) {
        float v[2];
        shaped_frame(blend_only, source.data(), n, p, v);
        take(v[0]);
        take(v[1]);
    };
    for (std::uint64_t p = 0; p < lo; ++p)
        take_frame(p);
    for (std::uint64_t p = hi; p < sh.frames; ++p)
        take_frame(p);
    normalise_shape(sh, peak);
    return sh;
}

void set_shape_gain(RegionShape& sh, float g) {
    // A non-finite gain (a huge or NaN gainDb) would turn the region into infinities
    // or NaN; it silences it instead.
    if (!std::isfinite(g))
        g = 0.0f;
    sh.gain = g;
    sh.apply_gain = std::abs(g - 1.0f) > 0.000001f;
}

}  // namespace vesk::dsp
