#pragma once
// dsp/region_shape.hpp: the first processing stage as numbers that give any one frame of
// the result from the source alone. A file still decoding plays through it frame by
// frame (without the two whole-region steps, reverse and normalise); a decoded one plays
// through it with them (`full_region_shape`), so that it is never copied. The
// whole-region stage (processed_region.hpp) uses the same numbers, so all give
// identical frames.

#include <cmath>
#include <cstdint>
#include <span>

#include "records/process_params.hpp"

namespace vesk::dsp {

inline constexpr float kQuarterTurn = 1.5707964f;

struct RegionShape {
    std::uint64_t start = 0;  // the region in the source, end exclusive; never empty
    std::uint64_t end = 0;    // while the source has frames
    std::uint64_t frames = 0;
    // The edge crossfade: the region's last `blend` frames blend into the frames before
    // its start (Tail), or its first ones from the frames after its end (Head).
    enum class Blend : std::uint8_t { None, Tail, Head } blend = Blend::None;
    std::uint64_t blend_frames = 0;
    float gain = 1.0f;  // finite; applied when it differs from 1
    bool apply_gain = false;
    std::uint64_t fade_in = 0;  // frames
    std::uint64_t fade_out = 0;
    // Frame p is frame `frames - 1 - p` of the blended region; gain and fades apply
    // after the reversal.
    bool reversed = false;
};

// For a source of `frames` frames at `sample_rate`; `gain` is gainDb's alone (the
// caller folds normalisation in).
RegionShape region_shape(std::uint64_t frames, std::uint32_t sample_rate,
                         const records::ProcessParams& params);

// Sets `gain` (and whether it applies) to `g`, or to 0 when `g` is not finite.
void set_shape_gain(RegionShape& shape, float g);

// Folds normalisation to -1 dBFS into the gain, for a region whose largest magnitude
// after the edge blend is `peak` (a silent region keeps its gain).
void normalise_shape(RegionShape& shape, float peak);

// The whole stage, reverse and normalise included, for the complete interleaved stereo
// `source`: normalising reads the region for its peak, and nothing is copied.
RegionShape full_region_shape(std::span<const float> source, std::uint32_t sample_rate,
                              const records::ProcessParams& params);

// Frame p (< shape.frames) of the shaped region, from interleaved stereo `source`
// of which only frames below `available` are read (the rest count as silence).
// Real-time safe.
inline void shaped_frame(const RegionShape& sh, const float* source, std::uint64_t available,
                         std::uint64_t p, float out[2]) noexcept {
    const auto at = [&](std::uint64_t f, int ch) {
        return f < available ? source[2 * f + ch] : 0.0f;
    };
    const std::uint64_t q = sh.reversed ? sh.frames - 1 - p : p;  // before the reversal
    float v[2] = {at(sh.start + q, 0), at(sh.start + q, 1)};
    const std::uint64_t x = sh.blend_frames;
    if (sh.blend == RegionShape::Blend::Tail && q >= sh.frames - x) {
        const std::uint64_t i = q - (sh.frames - x);
        const float theta = (static_cast<float>(i + 1) / static_cast<float>(x)) * kQuarterTurn;
        const float c = std::cos(theta), s = std::sin(theta);
        for (int ch = 0; ch < 2; ++ch)
            v[ch] = v[ch] * c + at(sh.start - x + i, ch) * s;
    } else if (sh.blend == RegionShape::Blend::Head && q < x) {
        const float theta = (static_cast<float>(q) / static_cast<float>(x)) * kQuarterTurn;
        const float c = std::cos(theta), s = std::sin(theta);
        for (int ch = 0; ch < 2; ++ch)
            v[ch] = v[ch] * s + at(sh.end + q, ch) * c;
    }
    if (sh.apply_gain) {
        v[0] *= sh.gain;
        v[1] *= sh.gain;
    }
    if (p < sh.fade_in) {
        const float k = static_cast<float>(p) / static_cast<float>(sh.fade_in);
        v[0] *= k;
        v[1] *= k;
    }
    const std::uint64_t j = sh.frames - 1 - p;
    if (j < sh.fade_out) {
        const float k = static_cast<float>(j) / static_cast<float>(sh.fade_out);
        v[0] *= k;
        v[1] *= k;
    }
    out[0] = v[0];
    out[1] = v[1];
}

}  // namespace vesk::dsp
