#pragma once

// Laying a beat grid over a clip's onset envelopes: the beat period refined around a
// tempo, the phase of the beats, bars of 2, 3 or 4 beats when one beat of the bar is
// clearly stronger, and whether beats split into straight eighths, triplets or
// sixteenths. Pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "detect/clip_shape.hpp"
#include "records/rhythm.hpp"

namespace vesk::detect {

struct BeatGridFit {
    records::Rhythm rhythm;
    // The bar length the accents showed: 2, 3 or 4, or 0 when none stood out. A 2-beat
    // pattern is stored as 4-beat bars; this still tells it from bars heard in 4.
    std::uint8_t heard_bar_beats = 0;
};

// firstBeat is in seconds from frame 0 of the envelopes (callers add the features'
// first_frame_time). Nothing when the envelopes hold too few onsets or beats, or no
// period fits; also nothing when `start` lies beyond the shorter envelope. `shape`
// places the bars of a 2-beat pattern (see ClipShape).
std::optional<BeatGridFit> fit_beat_grid_and_meter(std::span<const float> flux,
                                                   std::span<const float> low_flux, double fps,
                                                   std::size_t start, double bpm, ClipShape shape);

// The grid alone.
std::optional<records::Rhythm> fit_beat_grid(std::span<const float> flux,
                                             std::span<const float> low_flux, double fps,
                                             std::size_t start, double bpm, ClipShape shape);

}  // namespace vesk::detect
