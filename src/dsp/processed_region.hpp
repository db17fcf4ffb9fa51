#pragma once
// dsp/processed_region.hpp: the first processing stage of a sample, shared by playback
// and renders: cut the region, blend its edge with the audio outside it (a loop
// crossfade), reverse, gain or normalise, and linear fades. Pure; cannot fail.

#include <cstdint>
#include <span>
#include <vector>

#include "records/process_params.hpp"

namespace vesk::dsp {

struct ProcessedRegion {
    std::vector<float> samples;  // the region, interleaved stereo
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint64_t start_frame = 0;  // the region's bounds in the source, end exclusive
    std::uint64_t end_frame = 0;
    bool reversed = false;
};

// Reads regionStart, regionEnd, crossfade, reverse, gainDb, normalize, fadeIn and fadeOut
// of `params`; `samples` is interleaved stereo at `sample_rate` and is left untouched.
ProcessedRegion apply_fades_and_gain(std::span<const float> samples, std::uint32_t sample_rate,
                                     const records::ProcessParams& params);

}  // namespace vesk::dsp
