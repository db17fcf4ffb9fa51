#include "dsp/rate_pitch.hpp"

#include <algorithm>
#include <cmath>

#include "dsp/interleave.hpp"
#include "dsp/rate_convert.hpp"
#include "dsp/stretcher.hpp"

namespace vesk::dsp {

base::Result<std::vector<float>> resample_and_stretch(ProcessedRegion region,
                                                      const records::ProcessParams& params,
                                                      const RenderStop& stop) {
    if (params.mode == records::Mode::kRepitch) {
        if (!std::isfinite(params.rate))
            return std::move(region.samples);
        const double r = clamp_rate(params.rate);
        if (std::abs(r - 1.0) <= 0.0001)
            return std::move(region.samples);
        VESK_TRY_ASSIGN(StereoChannels out, resample_speed(split_stereo(region.samples), r, stop));
        return interleave_stereo(out.left, out.right);
    }
    const double r = std::isfinite(params.rate) ? clamp_rate(params.rate) : 1.0;
    const double semitones = clamp_semitones(params.semitones);
    if (std::abs(r - 1.0) <= 0.0001 && std::abs(semitones) <= 0.001)
        return std::move(region.samples);
    // The faster engine keeps the formants too and renders several times quicker than
    // the finer one, so a render stays well above ten times real time.
    std::vector<float> out = stretch_offline(region.samples, region.sample_rate, r, semitones,
                                             params.formants, StretchEngine::Faster, stop);
    if (stop.requested())
        return base::fail(stop.reason());
    return out;
}

}  // namespace vesk::dsp
