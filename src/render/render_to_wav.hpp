#pragma once

// render/render_to_wav.hpp: one sample processed as the engine processes it (loaded
// at the file's own rate, then region, crossfade, reverse, gain and fades, then rate
// and pitch) and written as a 24-bit WAV file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "records/process_params.hpp"

namespace vesk::render {

struct RenderedAudio {
    std::vector<float> samples;  // interleaved stereo
    std::uint32_t sample_rate = 0;
    bool mono = false;  // the source had exactly one channel

    // (number of values / 2) / rate.
    double seconds() const;
};

// The processed audio, or the decoder's or converter's text.
base::Result<RenderedAudio> render_audio(const std::filesystem::path& source,
                                         const records::ProcessParams& params);

// Renders into `target`, which must not exist; its folder is made when missing.
// Returns the rendered length in seconds.
base::Result<double> render_to_wav(const std::filesystem::path& source,
                                   const records::ProcessParams& params,
                                   const std::filesystem::path& target);

// Renders into `dir` under the first free name for `name`; returns the path written.
base::Result<std::filesystem::path> render_to_wav_in(const std::filesystem::path& source,
                                                     const records::ProcessParams& params,
                                                     const std::filesystem::path& dir,
                                                     const std::string& name);

}  // namespace vesk::render
