#pragma once
// dsp/rate_convert.hpp: sample-rate conversion of two channel buffers with soxr.
//
// The output has exactly E = round(F x out_rate / in_rate) frames per channel with the
// converter's start-up delay removed, so an impulse at frame 0 stays at frame 0.
// Pure functions; errors carry the converter's own text.

#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "dsp/interleave.hpp"
#include "dsp/render_stop.hpp"

namespace vesk::dsp {

// Converts `in` from `in_rate` to `out_rate` (both > 0). Used when loading a file at the
// device rate.
base::Result<StereoChannels> convert_rate(const StereoChannels& in, std::uint32_t in_rate,
                                          std::uint32_t out_rate);

// Resamples so that the audio plays `speed` times faster at the same sample rate (pitch
// moves with the speed): E = round(F / speed) frames. Used by repitch renders; ends
// with the stop's reason when `stop` asks.
base::Result<StereoChannels> resample_speed(const StereoChannels& in, double speed,
                                            const RenderStop& stop = RenderStop());

}  // namespace vesk::dsp
