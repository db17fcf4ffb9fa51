#pragma once

// render/render_to_wav.hpp: one sample processed as the engine processes it (loaded
// at the file's own rate, then region, crossfade, reverse, gain and fades, then rate
// and pitch) and written as a 24-bit WAV file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dsp/render_stop.hpp"
#include "records/process_params.hpp"

namespace vesk::render {

struct RenderedAudio {
    std::vector<float> samples;  // interleaved stereo
    std::uint32_t sample_rate = 0;
    bool mono = false;  // the source had exactly one channel

    // (number of values / 2) / rate.
    double seconds() const;
};

// The processed audio, or the decoder's or converter's text, or the stop's reason when
// `stop` asked before the work was done.
base::Result<RenderedAudio> render_audio(const std::filesystem::path& source,
                                         const records::ProcessParams& params,
                                         const dsp::RenderStop& stop = dsp::RenderStop());

// Renders into `target`, which must not exist; its folder is made when missing.
// Returns the rendered length in seconds. A stopped render writes nothing.
base::Result<double> render_to_wav(const std::filesystem::path& source,
                                   const records::ProcessParams& params,
                                   const std::filesystem::path& target,
                                   const dsp::RenderStop& stop = dsp::RenderStop());

// Renders into `dir` under the first free name for `name`; returns the path written.
base::Result<std::filesystem::path> render_to_wav_in(
    const std::filesystem::path& source, const records::ProcessParams& params,
    const std::filesystem::path& dir, const std::string& name,
    const dsp::RenderStop& stop = dsp::RenderStop());

}  // namespace vesk::render
