#pragma once

// Where regular beats begin in a recording: the first onset peak, in the first
// 8-second window (stepping 2 s) that has a tempo, that is followed by three more
// peaks one beat apart each.

#include <cstddef>
#include <optional>

#include "features/feature_set.hpp"

namespace vesk::detect {

// A frame index into the features' flux; nothing when no window shows four regular
// peaks. A recording that starts with sound and whose first regular peak lies within
// a beat of its beginning starts at 0.
std::optional<std::size_t> find_music_start(const features::FeatureSet& features);

}  // namespace vesk::detect
