#pragma once

// Building blocks of the feature frame loop: frame levels, the periodic Hann window,
// the 40 mel filters (30 Hz to min(R/2, 16 kHz), not area-normalised) and the MFCC
// basis.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::features {

// Level in dB of each of `frames` frames of length n starting every `hop` samples;
// the sum of squares is divided by n also for a shortened last frame.
std::vector<float> frame_levels_db(std::span<const float> samples, std::size_t n, std::size_t hop,
                                   std::size_t frames);

// w(i) = 0.5 - 0.5 cos(2 pi i / n) in 32-bit floats.
std::vector<float> hann_window(std::size_t n);

struct MelFilter {
    std::size_t first_bin = 0;
    std::vector<float> weights;  // for consecutive bins from first_bin
};

// The 40 filters for frame length n at `sample_rate`.
std::vector<MelFilter> mel_filters(std::uint32_t sample_rate, std::size_t n);

// Rows 1..13 of the DCT basis (index 0 is row 1), 40 columns each.
using MfccBasis = std::array<std::array<float, 40>, 13>;
MfccBasis mfcc_basis();

// The windows (n and 4n), mel filters and MFCC basis of one frame length and rate.
struct FrameTables {
    std::vector<float> window;
    std::vector<float> long_window;
    std::vector<MelFilter> filters;
    MfccBasis basis{};
};

// The calling thread's tables for (sample_rate, n), built on first use: every block
// of a file, and most files of a library, share them. Valid until the thread ends.
const FrameTables& frame_tables(std::uint32_t sample_rate, std::size_t n);

}  // namespace vesk::features
