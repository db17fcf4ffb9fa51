#pragma once

// The tempo decision for one clip: the autocorrelation tempo, its beat grid, a
// correction that re-reads a triplet grid as sixteenths at three quarters of its
// tempo, and the hypothesis that a clip holds a whole number of bars: 4-beat bars, and for
// a loop also 3-beat bars unless its beat grid heard bars of 4. Without a fitting bar
// count the tempo is the autocorrelation's, or the beat grid's when that agrees within
// 1 BPM, rounded.

#include <cstddef>
#include <optional>

#include "detect/clip_shape.hpp"
#include "detect/tempo_estimate.hpp"
#include "features/feature_set.hpp"

namespace vesk::detect {

// `duration` is the length of the analysed audio in seconds, `start` the music start
// (find_music_start, or 0). Nothing when less than 1.5 s follows the start, no tempo
// scores, or `start` lies beyond the envelopes. The grid's first beat is in seconds
// from the start of the analysed audio. `shape` is what the clip is taken for; callers
// that cannot tell take it for a loop.
std::optional<TempoEstimate> tempo_from_loop_length(const features::FeatureSet& features,
                                                    double duration, std::size_t start,
                                                    ClipShape shape = ClipShape::loop);

// A bar-count tempo to two decimals, snapped to the whole BPM when within 0.06 of it.
double round_loop_tempo(double bpm);

}  // namespace vesk::detect
