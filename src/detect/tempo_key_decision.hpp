#pragma once

// What the library stores for an analysed audio file whose name and tags gave no
// tempo or key: a tempo from the loop length, a key from the chroma for pitched loops
// or a root note from the detected pitch for one-shots, none for drum categories.

#include "features/feature_set.hpp"
#include "meta/resolved_metadata.hpp"

namespace vesk::detect {

// Fills a missing tempo (with its beat grid) and a missing key of `meta` in place;
// known values are kept. `duration` is the file's length in seconds.
void decide_tempo_and_key(meta::ResolvedMetadata& meta, const features::FeatureSet& features,
                          double duration);

// A loop outside the drum categories: one whose long-file streaming key may be kept.
bool is_pitched_loop(const meta::ResolvedMetadata& meta);

}  // namespace vesk::detect
