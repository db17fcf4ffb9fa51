#pragma once

// Pitch-class content at a tenth of a semitone from the spectral peaks of long frames:
// one chroma with every peak, one where probable overtones (3rd, 5th and 6th partials
// of a stronger-or-equal lower peak) count a fifth. Every frame with peaks weighs the
// same.

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "features/chroma_tuning.hpp"

namespace vesk::features {

struct SpectralPeak {
    float frequency = 0;  // interpolated, Hz
    float magnitude = 0;  // relative to the frame's largest magnitude in the search range
};

// Peaks between about 50 Hz and 5 kHz of a real-FFT spectrum (bins 0 .. size-1), in
// ascending bin order; none when the range is silent.
std::vector<SpectralPeak> spectral_peaks(std::span<const std::complex<float>> spectrum,
                                         float bin_width);

// The fine-chroma bin (0..119) of a frequency.
std::size_t fine_chroma_bin(float frequency);

struct ChromaResult {
    FineChroma fine_chroma{};
    FineChroma fine_chroma_damped{};
    std::int64_t tuning = 0;
    Chroma12 chroma12{};
    float tonalness = 0;
};

class ChromaAccumulator {
  public:
    // Adds one long frame's spectrum (bins 0 .. 2N of a 4N-point transform).
    void add_frame(std::span<const std::complex<float>> spectrum, float bin_width);
    ChromaResult finish() const;

  private:
    std::array<double, 120> all_{};
    std::array<double, 120> damped_{};
};

}  // namespace vesk::features
