#pragma once
// dsp/rate_pitch.hpp: the second processing stage of a render, changing speed and pitch
// of a processed region. "repitch" resamples like a varispeed tape (speed and pitch
// together); "stretch" changes the duration with the time-stretcher and keeps the pitch,
// transposed only by `semitones`, optionally keeping the formants. Live voices do the
// same inside the mixer instead.

#include <vector>

#include "base/result.hpp"
#include "dsp/processed_region.hpp"
#include "records/process_params.hpp"

namespace vesk::dsp {

// The rate limited to 0.25..4.0.
double clamp_rate(double rate) noexcept;

// Interleaved stereo at the region's rate, or the converter's error text.
base::Result<std::vector<float>> resample_and_stretch(ProcessedRegion region,
                                                      const records::ProcessParams& params);

}  // namespace vesk::dsp
