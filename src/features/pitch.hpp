#pragma once

// Fundamental frequency of a pitched sound from its first three seconds: up to 16
// overlapping windows after the loudest moment of the first second, each giving a
// period from the cumulative-mean-normalised difference function, then a vote.

#include <cstdint>
#include <optional>
#include <span>

namespace vesk::features {

struct PitchEstimate {
    float f0 = 0;      // Hz
    float dprime = 0;  // normalised difference at the chosen lag (0 = perfectly periodic)
};

struct PitchResult {
    std::optional<float> f0_hz;
    float confidence = 0;  // 0..1, 0 without a pitch
};

PitchResult detect_pitch(std::span<const float> samples, std::uint32_t sample_rate);

// The vote over the windows' estimates: at least three confident windows (dprime
// below 0.2) making at least half of all, 60 % of them within 0.6 semitone of their
// median; the fundamental is that median.
PitchResult pitch_vote(std::span<const PitchEstimate> estimates);

}  // namespace vesk::features
