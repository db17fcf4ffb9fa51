#pragma once

// Fine chroma (120 bins, tenths of a semitone above C with A = 440 Hz at bin 90) to
// the 12 pitch classes: the tuning offset measures how far the sound sits from the
// equal-tempered grid, the fold sums each class's ten bins centred on that offset.

#include <array>
#include <cstdint>

namespace vesk::features {

using FineChroma = std::array<float, 120>;
using Chroma12 = std::array<float, 12>;

// Circular mean of the bins' positions within their semitone, in tenths of a
// semitone, rounded (halves away from zero) to -5..5; positive is sharp.
std::int64_t tuning_offset(const FineChroma& chroma);

// Class p sums bins offset + 10p - 5 .. offset + 10p + 4 (modulo 120); the classes are
// divided by their total when it is above 0.
Chroma12 fold_chroma(const FineChroma& chroma, std::int64_t offset);

}  // namespace vesk::features
