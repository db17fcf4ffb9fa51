/*
 * Folds the fine chroma to twelve tuned classes, adds them to a running sum and, on request,
 * scores the current chroma alone. A key is returned only when two successive passing estimates
 * agree and the later one clears stricter limits.
 */
#include "detect/key_tracker.hpp"

#include "detect/key_profiles.hpp"

namespace vesk::detect {

features::Chroma12 folded_chroma(const features::FeatureSet& f) {
    return features::fold_chroma(f.fine_chroma_damped, features::tuning_offset(f.fine_chroma));
}

keys::Key estimate_key(KeyTracker& tracker, const features::FeatureSet& f, bool decide) {
    const features::Chroma12 folded = folded_chroma(f);
    for (std::size_t k = 0; k < 12; ++k)
        tracker.sum[k] += folded[k];
    if (!decide)
        return {};
    const KeyEstimate e = match_key_profiles(folded);
    // Comparisons written so that a NaN never passes.
    if (e.mode == keys::kNoKey || !(e.correlation >= 0.65f) || !(e.margin >= 0.025f))
        return {};
    const std::uint8_t previous_mode = tracker.candidate_mode;
    const std::uint8_t previous_tonic = tracker.candidate_tonic;
    tracker.candidate_mode = e.mode;
    tracker.candidate_tonic = e.tonic;
    // The earlier estimate needed only 0.65 and 0.025; the later must also reach 0.75 and 0.035.
    if (previous_mode != keys::kNoKey && previous_mode == e.mode && previous_tonic == e.tonic
        && e.margin >= 0.035f && e.correlation >= 0.75f)
        return keys::Key{e.mode, e.tonic};
    return {};
}

}  // namespace vesk::detect
