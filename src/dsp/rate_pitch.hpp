#pragma once
// dsp/rate_pitch.hpp: the second processing stage of a render, changing speed and pitch
// of a processed region. "repitch" resamples like a varispeed tape (speed and pitch
// together); "stretch" changes the duration with the time-stretcher and keeps the pitch,
// transposed only by `semitones`, optionally keeping the formants. Live voices do the
// same inside the mixer instead.

#include <vector>

#include "base/result.hpp"
#include "dsp/pitch_bounds.hpp"
#include "dsp/processed_region.hpp"
#include "dsp/render_stop.hpp"
#include "records/process_params.hpp"

namespace vesk::dsp {

// Interleaved stereo at the region's rate, or the converter's error text; the rate and
// the transposition are limited as clamp_rate and clamp_semitones say. When `stop` asks,
// the work ends early with its reason.
base::Result<std::vector<float>> resample_and_stretch(ProcessedRegion region,
                                                      const records::ProcessParams& params,
                                                      const RenderStop& stop = RenderStop());

}  // namespace vesk::dsp
