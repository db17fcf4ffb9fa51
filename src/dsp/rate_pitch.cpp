#include "dsp/rate_pitch.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/interleave.hpp"
#include "dsp/rate_convert.hpp"
#include "dsp/stretcher.hpp"

namespace vesk::dsp {

double clamp_rate(double rate) noexcept {
    return std::clamp(rate, 0.25, 4.0);
}

base::Result<std::vector<float>> resample_and_stretch(ProcessedRegion region,
                                                      const records::ProcessParams& params) {
    if (params.mode == records::Mode::kRepitch) {
        if (!std::isfinite(params.rate))
            return std::move(region.samples);
        const double r = clamp_rate(params.rate);
        if (std::abs(r - 1.0) <= 0.0001)
            return std::move(region.samples);
        VESK_TRY_ASSIGN(StereoChannels out, resample_speed(split_stereo(region.samples), r));
        return interleave_stereo(out.left, out.right);
    }
    const double r = std::isfinite(params.rate) ? clamp_rate(params.rate) : 1.0;
    if (std::abs(r - 1.0) <= 0.0001 && std::abs(params.semitones) <= 0.001)
        return std::move(region.samples);
    // The faster engine keeps the formants too and renders several times quicker than
    // the finer one, so a render stays well above ten times real time.
    return stretch_offline(region.samples, region.sample_rate, r, params.semitones, params.formants,
                           StretchEngine::Faster);
}

}  // namespace vesk::dsp
