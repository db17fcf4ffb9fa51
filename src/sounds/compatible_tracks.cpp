/*
 * Turns songs into musical profiles and ranks those that can be mixed with a target. Profiles come
 * from a library sample, a stored row or freshly computed features, and the first two share the
 * same small setters so that their keys are normalised alike. compatibility then gates a pair on
 * completeness, subdivision, tempo gap and key before it gives a score, and rank_compatible_tracks
 * runs it over the rows, sorts the matches and cuts the list. Nothing here keeps state between
 * calls.
 */
#include "sounds/compatible_tracks.hpp"

#include <algorithm>
#include <cmath>

#include "db/stored_codes.hpp"
#include "detect/key_profiles.hpp"
#include "detect/key_tracker.hpp"
#include "detect/loop_tempo.hpp"
#include "detect/music_start.hpp"
#include "sounds/float_order.hpp"

namespace vesk::sounds {
namespace {

using records::Aspect;

// Scores by position in the list from db::compatible_keys: the key itself comes first, then the
// two a fifth away, then the relative key. The two orders must stay in step, or keys get each
// other's scores.
constexpr float kKeyScores[] = {1.0f, 0.7f, 0.7f, 0.85f};

// Sets mode and pitch class together or not at all. A missing half or a mode outside 0..2 leaves
// key_mode at 255, which is_complete refuses.
void set_key(MusicalProfile& p, std::optional<std::int64_t> mode, std::optional<std::int64_t> pc) {
    if (!mode || !pc || *mode < 0 || *mode >= 3)
        return;
    p.key_mode = static_cast<std::uint8_t>(*mode);
    // The remainder of a negative number is negative in C++, hence the second step: -3 gives -3,
    // then 9, and 14 gives 2, then 14, then 2.
    p.key_pc = static_cast<std::uint8_t>(((*pc % 12) + 12) % 12);
}

void set_subdivision(MusicalProfile& p, std::optional<std::uint8_t> subdivision) {
    if (subdivision) {
        p.has_subdivision = true;
        p.subdivision = *subdivision;
    }
}

}  // namespace

// Mode 2, a root note alone, fails here although set_key accepts it. The has_ flags are tested
// too, since a tempo or subdivision without its flag counts as absent.
bool is_complete(const MusicalProfile& p) {
    return p.has_tempo && std::isfinite(p.tempo) && p.tempo > 0.0 && p.has_subdivision
           && p.subdivision >= 2 && p.subdivision <= 4 && (p.key_mode == 0 || p.key_mode == 1);
}

MusicalProfile profile_from_sample(const records::Sample& sample) {
    MusicalProfile p;
    if (sample.bpm) {
        p.has_tempo = true;
        p.tempo = *sample.bpm;
    }
    if (sample.rhythm)
        set_subdivision(p, sample.rhythm->subdivision);
    set_key(p, sample.key_mode, sample.key_pc);
    return p;
}

MusicalProfile profile_from_row(const TempoKeyRow& row) {
    MusicalProfile p;
    if (row.bpm) {
        p.has_tempo = true;
        p.tempo = *row.bpm;
    }
    set_subdivision(p, row.subdivision);
    set_key(p, row.key_mode, row.key_pc);
    return p;
}

MusicalProfile profile_from_features(const features::FeatureSet& features, double duration) {
    MusicalProfile p;
    const std::size_t start = detect::find_music_start(features).value_or(0);
    if (const auto estimate = detect::tempo_from_loop_length(features, duration, start)) {
        p.has_tempo = true;
        p.tempo = estimate->bpm;
        if (estimate->rhythm)
            set_subdivision(p, estimate->rhythm->subdivision);
    }
    const features::Chroma12 chroma = detect::folded_chroma(features);
    const detect::KeyEstimate key = detect::match_key_profiles(chroma);
    // A weaker match leaves key_mode at 255, so the profile stays incomplete instead of being
    // matched on a doubtful key.
    if (key.mode != keys::kNoKey && key.correlation >= 0.75f) {
        p.key_mode = key.mode;
        p.key_pc = key.tonic;
    }
    return p;
}

std::optional<Compatibility> compatibility(const MusicalProfile& a, const MusicalProfile& b,
                                           Aspect aspect) {
    if (!is_complete(a) || !is_complete(b) || a.subdivision != b.subdivision)
        return std::nullopt;
    const double gap = std::abs(a.tempo - b.tempo);
    // A gap of exactly 20 still passes, with a tempo score of 0: 144 against 124 matches, 144.5
    // does not.
    if (!(gap <= 20.0))
        return std::nullopt;
    const auto keys = db::compatible_keys(db::Key{a.key_mode, a.key_pc});
    const db::Key other{b.key_mode, b.key_pc};
    std::optional<float> k;
    // The bound of 4 keeps the index inside kKeyScores, however long the list is.
    for (std::size_t i = 0; i < keys.size() && i < 4; ++i) {
        if (keys[i] == other) {
            k = kKeyScores[i];
            break;
        }
    }
    if (!k)
        return std::nullopt;
    const auto t = static_cast<float>(1.0 - gap / 20.0);
    // The 1 stands for the subdivision, already known to be equal. For A minor at 124 and C major
    // at 120, k is 0.85, t is 1 - 4/20 = 0.8 and the mean is 2.65/3, about 0.883.
    const float overall = (*k + t + 1.0f) / 3.0f;
    float score = overall;
    if (aspect == Aspect::kKey)
        score = *k;
    else if (aspect == Aspect::kTempo)
        score = t;
    else if (aspect == Aspect::kSubdivision)
        score = 1.0f;
    return Compatibility{score, overall};
}

std::vector<CompatibleTrack> rank_compatible_tracks(std::span<const TempoKeyRow> rows,
                                                    std::optional<std::int64_t> target_id,
                                                    const MusicalProfile& target, Aspect aspect,
                                                    std::optional<std::int64_t> source_filter,
                                                    std::size_t limit) {
    std::vector<CompatibleTrack> out;
    for (const auto& row : rows) {
        if ((target_id && row.id == *target_id)
            || (source_filter && row.source_id != *source_filter))
            continue;
        if (const auto match = compatibility(target, profile_from_row(row), aspect))
            out.push_back({row.id, *match});
    }
    // The swapped arguments make both scores descend. Comparing through total_order_key keeps the
    // order consistent for any float, and ascending ids settle full ties, so the cut below is
    // repeatable.
    std::stable_sort(out.begin(), out.end(),
                     [](const CompatibleTrack& x, const CompatibleTrack& y) {
                         if (total_order_key(x.match.score) != total_order_key(y.match.score))
                             return total_less(y.match.score, x.match.score);
                         if (total_order_key(x.match.overall) != total_order_key(y.match.overall))
                             return total_less(y.match.overall, x.match.overall);
                         return x.id < y.id;
                     });
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

}  // namespace vesk::sounds
