#pragma once

// Songs are matched by their musical tags, not their timbre: a compatible key, the
// same rhythmic subdivision and a tempo within 20 BPM.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "features/feature_set.hpp"
#include "records/enumerations.hpp"
#include "records/sample.hpp"

namespace vesk::sounds {

struct MusicalProfile {
    bool has_tempo = false;
    double tempo = 0;  // BPM
    bool has_subdivision = false;
    std::uint8_t subdivision = 0;  // 2 straight, 3 triplet, 4 sixteenth
    std::uint8_t key_mode = 255;   // 0 major, 1 minor, 2 root note only, 255 none
    std::uint8_t key_pc = 0;
    friend bool operator==(const MusicalProfile&, const MusicalProfile&) = default;
};

// A finite positive tempo, a subdivision 2..4 and a major or minor key.
bool is_complete(const MusicalProfile& p);

// The stored tempo, key and subdivision of one song, in ascending id.
struct TempoKeyRow {
    std::int64_t id = 0;
    std::uint8_t kind = 0;
    std::int64_t source_id = 0;
    std::optional<double> bpm;
    std::uint8_t key_pc = 0;
    std::uint8_t key_mode = 255;  // 255 when not stored
    std::optional<std::uint8_t> subdivision;
};

MusicalProfile profile_from_sample(const records::Sample& sample);
MusicalProfile profile_from_row(const TempoKeyRow& row);
// Tempo and subdivision from the loop-length tempo estimate, the key from the folded
// chroma when its profile correlation is at least 0.75.
MusicalProfile profile_from_features(const features::FeatureSet& features, double duration);

struct Compatibility {
    float score = 0;
    float overall = 0;
    friend bool operator==(const Compatibility&, const Compatibility&) = default;
};

// None unless both are complete with the same subdivision, tempos within 20 BPM and
// `other`'s key among the target's compatible keys.
std::optional<Compatibility> compatibility(const MusicalProfile& target,
                                           const MusicalProfile& other, records::Aspect aspect);

struct CompatibleTrack {
    std::int64_t id = 0;
    Compatibility match;
};

// Steps 5 to 7 of the search: the compatible rows (not the target, of the source when
// given), by score, then overall (both descending), then id; the first `limit`.
std::vector<CompatibleTrack> rank_compatible_tracks(std::span<const TempoKeyRow> rows,
                                                    std::optional<std::int64_t> target_id,
                                                    const MusicalProfile& target,
                                                    records::Aspect aspect,
                                                    std::optional<std::int64_t> source_filter,
                                                    std::size_t limit);

inline constexpr const char* kOfflineTrackMessage = "This track's drive isn't connected";
inline constexpr const char* kIncompleteProfileMessage =
    "Find Similar needs a key, tempo and subdivision for this track.";
inline constexpr const char* kNoCompatibleTracksMessage =
    "No tracks with a compatible key, matching subdivision and tempo within 20 BPM.";

}  // namespace vesk::sounds
