#pragma once

// The audio behind the detailed waveform view: the first 900 seconds of a file, at most
// its first two channels, with the largest absolute sample value.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace vesk::analysis {

inline constexpr double kWaveformLimitSeconds = 900.0;

struct WaveformAudio {
    std::vector<float> samples;  // interleaved, `channels` per frame
    std::uint16_t channels = 1;  // 1 or 2
    std::uint32_t sample_rate = 0;
    float peak = 0;  // NaN ignored; 0 for silence
};

// Errors are the decoder's texts, unchanged.
base::Result<WaveformAudio> decode_for_waveform(const std::filesystem::path& path);

}  // namespace vesk::analysis
