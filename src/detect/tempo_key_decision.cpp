/*
 * Fills in tempo, grid and key from the audio features where the metadata has none. Tempo comes
 * first: the music start feeds the bar-count estimate, which also supplies the grid. The key step
 * depends on the kind: loops match their folded chroma against key profiles, one-shots turn a
 * detected pitch into a root note. Values found here are marked as audio, the mark that the
 * named-octave step requires before it moves a tempo.
 */
#include "detect/tempo_key_decision.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/saturating.hpp"
#include "detect/key_profiles.hpp"
#include "detect/key_tracker.hpp"
#include "detect/loop_tempo.hpp"
#include "detect/music_start.hpp"

namespace vesk::detect {
namespace {

// Categories whose loops carry no key; one-shots drop "Kick", since a pitched kick
// has a root note.
constexpr std::array<std::string_view, 7> kUnpitchedLoop{"FX",   "Hat",   "Kick", "Clap",
                                                         "Perc", "Snare", "Drums"};
constexpr std::array<std::string_view, 6> kUnpitchedOneShot{"FX",   "Hat",   "Clap",
                                                            "Perc", "Snare", "Drums"};

// A clip without a category matches no list, so it still goes through key detection.
template <std::size_t N>
bool in_category(const meta::ResolvedMetadata& meta, const std::array<std::string_view, N>& names) {
    if (!meta.category)
        return false;
    return std::find(names.begin(), names.end(), std::string_view(*meta.category)) != names.end();
}

}  // namespace

void decide_tempo_and_key(meta::ResolvedMetadata& meta, const features::FeatureSet& f,
                          double duration) {
    if (!meta.bpm) {
        const std::size_t start = find_music_start(f).value_or(0);
        const ClipShape shape = meta.kind == meta::kKindLoop ? ClipShape::loop : ClipShape::other;
        if (auto e = tempo_from_loop_length(f, duration, start, shape)) {
            meta.bpm = e->bpm;
            meta.bpm_source = meta::kSourceAudio;
            // Assigned even when empty, so that no earlier grid stays beside the new tempo.
            meta.rhythm = std::move(e->rhythm);
        }
    }
    if (meta.key_mode != keys::kNoKey)
        return;
    if (meta.kind == meta::kKindLoop) {
        if (in_category(meta, kUnpitchedLoop))
            return;
        const KeyEstimate e = match_key_profiles(folded_chroma(f));
        if (e.mode != keys::kNoKey && e.correlation >= 0.75f) {
            meta.key_mode = e.mode;
            meta.key_pc = e.tonic;
            meta.key_source = meta::kSourceAudio;
        }
    } else if (meta.kind == meta::kKindOneShot) {
        if (in_category(meta, kUnpitchedOneShot))
            return;
        if (f.f0_hz && f.pitch_confidence >= 0.5f) {
            const std::int32_t n =
                base::round_saturating<std::int32_t>(12.0f * std::log2(*f.f0_hz / 440.0f) + 69.0f);
            meta.key_mode = keys::kRootNote;
            // 440 Hz gives note 69 and pitch class 9. Adding 12 before the second remainder
            // handles notes below 0: -1 becomes 11.
            meta.key_pc = static_cast<std::uint8_t>(((n % 12) + 12) % 12);
            meta.key_source = meta::kSourceAudio;
        }
    }
}

// Shares its list with the key step above, so a category added there changes both.
bool is_pitched_loop(const meta::ResolvedMetadata& meta) {
    return meta.kind == meta::kKindLoop && !in_category(meta, kUnpitchedLoop);
}

}  // namespace vesk::detect
