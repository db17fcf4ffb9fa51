#pragma once

// The time shape of a sound (attack, decay, temporal centroid, active span, crest
// factor, level after the peak) from a 2.5 ms RMS envelope, and its onsets per second
// from the onset envelope of the frame loop.

#include <array>
#include <cstdint>
#include <span>

namespace vesk::features {

// Writes slots 45..58 of `vector`; leaves them untouched when the amplitude envelope
// has no positive value.
void envelope_features(std::span<const float> samples, std::uint32_t sample_rate,
                       std::span<const float> flux, float frames_per_second,
                       std::array<float, 61>& vector);

// Onsets per second of an onset envelope (slot 58): never 0.
float onset_rate(std::span<const float> flux, float frames_per_second);

}  // namespace vesk::features
