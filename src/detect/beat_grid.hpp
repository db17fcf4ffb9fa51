#pragma once

// Laying a beat grid over a clip's onset envelopes: the beat period refined around a
// tempo, the phase of the beats, bars of 2, 3 or 4 beats when one beat of the bar is
// clearly stronger, and whether beats split into straight eighths, triplets or
// sixteenths. Pure.

#include <cstddef>
#include <optional>
#include <span>

#include "records/rhythm.hpp"

namespace vesk::detect {

// firstBeat is in seconds from frame 0 of the envelopes (callers add the features'
// first_frame_time). Nothing when the envelopes hold too few onsets or beats, or no
// period fits; also nothing when `start` lies beyond the shorter envelope.
std::optional<records::Rhythm> fit_beat_grid(std::span<const float> flux,
                                             std::span<const float> low_flux, double fps,
                                             std::size_t start, double bpm);

}  // namespace vesk::detect
