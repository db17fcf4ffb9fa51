/*
 * Merges what the name says with the file's tags and duration. Kind is settled first: a guess from
 * tempo and length, which an explicit mark then overrides. Key and category come after it because
 * both depend on whether the sound is a loop.
 */
#include "meta/resolve_metadata.hpp"

#include <algorithm>
#include <cmath>

#include "keys/key.hpp"

namespace vesk::meta {
namespace {

constexpr double kMinTrustedBpm = 50.0;
constexpr double kMaxTrustedBpm = 220.0;
constexpr double kMinLoopBeats = 1.8;
constexpr double kBeatTolerance = 0.06;
constexpr double kRelativeTolerance = 0.02;
constexpr double kLongSoundSeconds = 3.0;

// A bare number of the name fits the file's length as a loop tempo: the beats it gives
// land near a multiple of 4 beats (2 below 8 beats).
bool name_number_fits(const std::vector<double>& candidates, double duration) {
    // One fitting number is enough. 128 at 7.4 s gives 15.79 beats, 0.21 or 1.3 % off 16, which
    // fits. The absolute tolerance widens only the 2-beat case (0.06 against 0.04); from 4 beats
    // on the relative one is larger.
    for (double candidate : candidates) {
        const double beats = candidate * duration / 60.0;
        if (beats < kMinLoopBeats)
            continue;
        const double unit = beats < 8.0 ? 2.0 : 4.0;
        const double multiple = std::round(beats / unit) * unit;  // halves away from zero
        if (multiple <= 0.0)
            continue;
        const double off = std::abs(beats - multiple);
        if (off < kBeatTolerance || off / multiple < kRelativeTolerance)
            return true;
    }
    return false;
}

}  // namespace

ResolvedMetadata resolve_name_and_tags(const NameMetadata& name, const FileTags& tags,
                                       std::optional<double> duration) {
    // NaN counts as an unknown duration.
    const bool known = duration.has_value() && !std::isnan(*duration);
    const double seconds = known ? *duration : 0.0;

    // 8 beats in 2.4 s give 200; a zero duration is left out because it would be the divisor.
    std::optional<double> tag_tempo = tags.tempo;
    if (!tag_tempo && tags.beats && known && seconds > 0.0)
        tag_tempo = static_cast<double>(*tags.beats) / seconds * 60.0;

    // A tag tempo out of range decides nothing and leaves the choice to the later tests, so 240
    // with 3.5 s is a loop by length alone. In tags.loop 0 means loop, the reverse of name.kind.
    bool loop = false;
    if (name.bpm)
        loop = true;
    else if (tag_tempo && *tag_tempo >= kMinTrustedBpm && *tag_tempo <= kMaxTrustedBpm)
        loop = true;
    else if (known && name_number_fits(name.bpm_candidates, seconds))
        loop = true;
    else
        loop = known && seconds >= kLongSoundSeconds;

    // The file's own mark wins over the name, the name over the guess.
    if (tags.loop == 0)
        loop = true;
    else if (tags.loop == 1)
        loop = false;
    else if (name.kind == 0 || name.kind == 1)
        loop = name.kind == 1;

    ResolvedMetadata out;
    out.auto_tags = name.tags;
    out.kind = loop ? kKindLoop : kKindOneShot;
    if (name.key_mode != keys::kNoKey) {
        out.key_mode = name.key_mode;
        out.key_pc = name.key_pc;
        out.key_source = kSourceName;
    } else if (tags.key_pc) {
        out.key_mode = tags.key_mode == keys::kMajor || tags.key_mode == keys::kMinor
                           ? tags.key_mode
                           : keys::kRootNote;
        // Folds higher values into one octave: 19 becomes 7.
        out.key_pc = static_cast<std::uint8_t>(*tags.key_pc % 12);
        out.key_source = kSourceMetadata;
    }
    // A loop has no root-note-only key.
    if (loop && out.key_mode == keys::kRootNote)
        out.key_mode = keys::kMajor;

    // The two words below give "Drums" only to a loop without a category from the name.
    if (name.category) {
        out.category = name.category;
    } else if (loop && std::any_of(name.words.begin(), name.words.end(), [](const std::string& w) {
                   return w == "breakbeat" || w == "amen";
               })) {
        out.category = "Drums";
    }
    return out;
}

}  // namespace vesk::meta
