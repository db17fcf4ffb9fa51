#pragma once

// render/wav_writer.hpp: rendered audio leaves the program as 24-bit PCM WAV files,
// stereo, or mono when the source had one channel.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesk::render {

// One value as a 24-bit sample: limited to -1..1, times 8388607, truncated towards
// zero; NaN gives 0. Full scale is +-8388607.
std::int32_t pcm24(float value) noexcept;

// Interleaved stereo `samples` at `sample_rate` (a trailing odd value is ignored); in
// mono each frame is written as (left + right) / 2.
struct WavContent {
    const std::vector<float>& samples;
    std::uint32_t sample_rate;
    bool mono;
};

// Writes `target` through "<target>.part", moved into place when complete; never
// replaces a file ("File exists"), leaves nothing behind on failure.
base::Result<> write_wav_file(const std::filesystem::path& target,
                              const std::vector<float>& samples, std::uint32_t sample_rate,
                              bool mono);

// The same into `dir` under the first free name for `name` ("Loop.wav", "Loop 2.wav");
// parallel writers never take one name. Returns the path written.
base::Result<std::filesystem::path> write_wav_file_in(const std::filesystem::path& dir,
                                                      const std::string& name,
                                                      const WavContent& content);

}  // namespace vesk::render
