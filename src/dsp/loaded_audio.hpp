#pragma once
// dsp/loaded_audio.hpp: a decoded file in the engine's one buffer shape, interleaved
// stereo 32-bit floats at a chosen rate. Runs on the engine thread for playback loads
// and on the blocking pool for renders; touches no shared state.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace vesk::dsp {

struct LoadedAudio {
    std::vector<float> samples;     // interleaved left, right; always two channels
    std::uint32_t sample_rate = 0;  // rate of `samples`
    std::uint64_t channels = 0;     // the file's own channel count, before the split
};

// Longest stretch of a file that is ever loaded.
inline constexpr double kMaxLoadSeconds = 900.0;

// Decodes at most the first 900 s of `path`; mono plays on both sides, channels after
// the second are dropped, a trailing incomplete frame is dropped. With `convert` the
// result is converted to `target_rate` (exactly round(F x T / R) frames, delay
// removed); otherwise it keeps the file's rate. Errors: the decoder's or converter's
// text, unchanged.
base::Result<LoadedAudio> load_audio_resampled(const std::filesystem::path& path, bool convert,
                                               std::uint32_t target_rate);

// The same steps for samples already decoded (`channels` interleaved at `rate`).
base::Result<LoadedAudio> stereo_at_rate(const std::vector<float>& decoded, std::uint64_t channels,
                                         std::uint32_t rate, bool convert,
                                         std::uint32_t target_rate);

}  // namespace vesk::dsp
