#pragma once

// Everything the library keeps about one audio file's sound after a single listening
// pass. The library stores duration, rate, channels, bit depth, peak, loudness, the
// waveform bytes and the feature vector; tempo and both keys reach it only through the
// indexer's tempo-and-key decision.

#include <array>
#include <cstdint>
#include <optional>

#include "detect/tempo_estimate.hpp"
#include "features/feature_set.hpp"
#include "keys/key.hpp"

namespace vesk::analysis {

inline constexpr std::size_t kWaveformBytes = 512;

struct AnalysisResult {
    std::optional<double> peak_db;                     // 20 log10 of the largest absolute sample
    std::optional<double> loudness_lufs;               // integrated; only when finite and above -70
    std::array<std::uint8_t, kWaveformBytes> peaks{};  // all 0 for silence
    std::optional<features::FeatureSet> features;      // whole file, or its first block
    std::optional<detect::TempoEstimate> tempo;
    double duration_s = 0;
    std::optional<std::uint16_t> bit_depth;
    std::uint32_t sample_rate = 0;  // of the last decoded buffer
    keys::Key streaming_key;        // two agreeing block estimates; mode 255 none
    keys::Key summed_key;           // profile match of all blocks' chroma; mode 255 none
    std::uint16_t channels = 1;     // of the last decoded buffer
};

}  // namespace vesk::analysis
