/*
 * Clamps a speed and a transposition to their fixed ranges.
 */
#include "dsp/pitch_bounds.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::dsp {

double clamp_rate(double rate) noexcept {
    return std::clamp(rate, kMinRate, kMaxRate);
}

double clamp_semitones(double semitones) noexcept {
    // The finite check comes first, so infinity gives 0, not 48.
    return std::isfinite(semitones) ? std::clamp(semitones, -kMaxSemitones, kMaxSemitones) : 0.0;
}

}  // namespace vesk::dsp
