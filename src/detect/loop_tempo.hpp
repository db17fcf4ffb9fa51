#pragma once

// The tempo decision for one clip: the autocorrelation tempo, its beat grid, a
// correction that re-reads a triplet grid as sixteenths at three quarters of its
// tempo, and the hypothesis that a loop holds a whole number of bars (4-beat bars, and
// 3-beat bars unless the grid heard 2 or 4). Without a fitting bar count the tempo is the
// autocorrelation's, or the beat grid's when that agrees within 1 BPM, rounded.

#include <cstddef>
#include <optional>

#include "detect/tempo_estimate.hpp"
#include "features/feature_set.hpp"

namespace vesk::detect {

// `duration` is the length of the analysed audio in seconds, `start` the music start
// (find_music_start, or 0). Nothing when less than 1.5 s follows the start, no tempo
// scores, or `start` lies beyond the envelopes. The grid's first beat is in seconds
// from the start of the analysed audio.
std::optional<TempoEstimate> tempo_from_loop_length(const features::FeatureSet& features,
                                                    double duration, std::size_t start);

// A bar-count tempo to two decimals, snapped to the whole BPM when within 0.06 of it.
double round_loop_tempo(double bpm);

}  // namespace vesk::detect
