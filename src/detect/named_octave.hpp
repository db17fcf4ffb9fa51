#pragma once

// A heard tempo read at the octave that a file's name states. Listening often counts a
// slow loop's beats twice as fast (or half, or in thirds); when the name says "96bpm"
// and the analysis heard 192, the loop is shown at 96. The number shown is still the
// one measured: the name only picks among the readings that the measurement allows.

#include <optional>

#include "detect/clip_shape.hpp"
#include "meta/resolved_metadata.hpp"
#include "records/rhythm.hpp"

namespace vesk::detect {

// heard = named * num / den.
struct TempoRatio {
    int num = 1;
    int den = 1;
    friend bool operator==(const TempoRatio&, const TempoRatio&) = default;
};

// The one of 2, 1/2, 3/2, 2/3, 4/3 and 3/4 for which `heard` lies within 2 % of
// `named` times it; none when the heard tempo agrees with the name or is unrelated.
std::optional<TempoRatio> named_tempo_ratio(double heard, double named);

// The same grid with beats `ratio` times as long (fewer beats when heard was faster).
// The first beat stays. A bar that is a whole number of new beats keeps its length (six
// read as three, eight as four) and its start, when that falls on a new beat; a bar of
// two new beats is a 2-beat pattern, read as 4-beat bars that start, for a loop, on the
// grid's first beat (the one at its music start), as the grid itself places them. Any
// other meter is dropped. A subdivision that splits the new beat into 2, 3 or 4 is
// kept, any other is dropped.
records::Rhythm rhythm_at_ratio(const records::Rhythm& rhythm, TempoRatio ratio, ClipShape shape);

// When `meta` holds a heard tempo (source audio) related to `named_bpm` by one of the
// ratios above, the tempo becomes the heard one divided by it (to two decimals, a
// whole number when within 0.06) and the grid follows, its bars placed as for a loop
// when `meta` is one; otherwise nothing changes.
void take_named_octave(meta::ResolvedMetadata& meta, std::optional<double> named_bpm);

}  // namespace vesk::detect
