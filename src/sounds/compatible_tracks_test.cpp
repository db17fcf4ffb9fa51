/*
 * Checks pair matching, ranking order and the building of profiles from samples, without a
 * database. Rows made by track go through profile_from_row, so the matching tests cover that
 * conversion as well. Most comparisons use one fixed target, A minor at 124 BPM with subdivision
 * 4, and expected scores are worked out from the gap to that tempo.
 */
#include "sounds/compatible_tracks.hpp"

#include <gtest/gtest.h>

namespace vesk::sounds {
namespace {

using records::Aspect;

// The defaults, subdivision 4 and source 1, agree with the shared target, so a case spells out
// just what makes it differ.
TempoKeyRow track(std::int64_t id, double bpm, std::uint8_t mode, std::uint8_t pc,
                  std::optional<std::uint8_t> subdivision = 4, std::int64_t source = 1) {
    TempoKeyRow r;
    r.id = id;
    r.kind = 1;
    r.source_id = source;
    r.bpm = bpm;
    r.key_mode = mode;
    r.key_pc = pc;
    r.subdivision = subdivision;
    return r;
}

// Mode 1 with pitch class 9 is A minor, counting semitones up from C. The profile carries no id,
// so excluding the target from a ranking depends on the id passed separately.
const MusicalProfile kAMinor124 = profile_from_row(track(0, 124, 1, 9));

TEST(Compatibility, KeyTempoAndSubdivisionTable) {
    struct Case {
        const char* what;
        TempoKeyRow other;
        std::optional<float> key_score;  // none: no match
        double tempo_gap = 0;
    };
    // tempo_gap is the distance from 124 BPM and is read for matching cases alone. The pair at 144
    // and 144.5 BPM pins the limit as inclusive, and half tempo shows that 62 is not treated as
    // equal to 124.
    const Case cases[] = {
        {"C major, relative", track(1, 120, 0, 0), 0.85f, 4},
        {"E minor, a fifth up", track(2, 124, 1, 4), 0.7f, 0},
        {"D minor, a fifth down", track(3, 124, 1, 2), 0.7f, 0},
        {"A minor itself", track(4, 130, 1, 9), 1.0f, 6},
        {"F major", track(5, 124, 0, 5), std::nullopt},
        {"144.5 BPM", track(6, 144.5, 1, 9), std::nullopt},
        {"144 BPM", track(7, 144, 1, 9), 1.0f, 20},
        {"half tempo", track(8, 62, 1, 9), std::nullopt},
        {"triplets", track(9, 124, 1, 9, 3), std::nullopt},
        {"no beat grid", track(10, 124, 1, 9, std::nullopt), std::nullopt},
        {"root note only", track(11, 124, 2, 9), std::nullopt},
        {"no key", track(12, 124, 255, 9), std::nullopt},
        {"tempo 0", track(13, 0, 1, 9), std::nullopt},
        {"negative tempo", track(14, -124, 1, 9), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = compatibility(kAMinor124, profile_from_row(c.other), Aspect::kOverall);
        // Both sides must agree on whether there is a match before the values are read; a mismatch
        // ends the test and names the case.
        ASSERT_EQ(m.has_value(), c.key_score.has_value()) << c.what;
        if (!m)
            continue;
        // Repeats the arithmetic of compatibility with the same types and order of operations,
        // which is what lets the checks below ask for exact equality. A change to the order there
        // may need the same change here.
        const auto t = static_cast<float>(1.0 - c.tempo_gap / 20.0);
        const float overall = (*c.key_score + t + 1.0f) / 3.0f;
        EXPECT_EQ(m->overall, overall) << c.what;
        EXPECT_EQ(m->score, overall) << c.what;
        EXPECT_EQ(compatibility(kAMinor124, profile_from_row(c.other), Aspect::kKey)->score,
                  *c.key_score)
            << c.what;
        EXPECT_EQ(compatibility(kAMinor124, profile_from_row(c.other), Aspect::kTempo)->score, t)
            << c.what;
        EXPECT_EQ(compatibility(kAMinor124, profile_from_row(c.other), Aspect::kSubdivision)->score,
                  1.0f)
            << c.what;
    }
    // Timbre has no component of its own in this matching, so the score falls back to the overall
    // value; here (0.85 + 0.8 + 1) / 3.
    const auto c_major =
        compatibility(kAMinor124, profile_from_row(track(1, 120, 0, 0)), Aspect::kTimbre);
    EXPECT_NEAR(c_major->overall, 0.8833333, 1e-6);
    // A target without a complete profile never matches.
    EXPECT_FALSE(compatibility(profile_from_row(track(0, 124, 2, 9)),
                               profile_from_row(track(1, 124, 2, 9)), Aspect::kOverall));
}

TEST(RankCompatibleTracks, OrdersByAspectThenOverallThenId) {
    // Ids are chosen so that ties occur at each level: 3 and 5 share a key score, 2 and 4 share
    // everything but the id.
    const std::vector<TempoKeyRow> rows{
        track(0, 124, 1, 9),        // the target itself
        track(1, 120, 0, 0),        // key 0.85, tempo 0.8
        track(2, 124, 1, 4),        // key 0.7, tempo 1
        track(3, 110, 1, 9),        // key 1, tempo 0.3
        track(4, 124, 1, 2),        // key 0.7, tempo 1 (ties with 2)
        track(5, 124, 1, 9, 4, 2),  // key 1, tempo 1, other source
        track(6, 124, 0, 5),        // no match
    };
    auto ids = [](const std::vector<CompatibleTrack>& v) {
        std::vector<std::int64_t> out;
        for (const auto& t : v)
            out.push_back(t.id);
        return out;
    };
    using Ids = std::vector<std::int64_t>;
    // 5 and 3 both score 1 for the key, and overall puts 5 (1) before 3 (about 0.767). 2 and 4 tie
    // on both scores, so the lower id leads.
    EXPECT_EQ(ids(rank_compatible_tracks(rows, 0, kAMinor124, Aspect::kKey, std::nullopt, 200)),
              (Ids{5, 3, 1, 2, 4}));
    EXPECT_EQ(ids(rank_compatible_tracks(rows, 0, kAMinor124, Aspect::kTempo, std::nullopt, 200)),
              (Ids{5, 2, 4, 1, 3}));
    // Subdivision: every score 1, so by overall: 5 (1), 2/4 (0.9), 1 (0.883), 3 (0.767).
    EXPECT_EQ(
        ids(rank_compatible_tracks(rows, 0, kAMinor124, Aspect::kSubdivision, std::nullopt, 200)),
        (Ids{5, 2, 4, 1, 3}));
    // Restricting to source 1 removes 5, the best match, and leaves the others in their order.
    EXPECT_EQ(ids(rank_compatible_tracks(rows, 0, kAMinor124, Aspect::kOverall, 1, 200)),
              (Ids{2, 4, 1, 3}));
    // The limit falls between the tied 2 and 4, so the id decides which one stays.
    EXPECT_EQ(ids(rank_compatible_tracks(rows, 0, kAMinor124, Aspect::kOverall, std::nullopt, 2)),
              (Ids{5, 2}));
    // An outside target (no id) may list the same recording.
    EXPECT_EQ(
        rank_compatible_tracks(rows, std::nullopt, kAMinor124, Aspect::kKey, std::nullopt, 200)
            .front()
            .id,
        0);
}

TEST(ProfileFromSample, TempoSubdivisionAndKey) {
    records::Sample s;
    s.bpm = 128.0;
    s.rhythm = records::Rhythm{};
    s.rhythm->subdivision = 3;
    s.key_mode = 1;
    // Below the range 0..11 on purpose: -3 must wrap to 9.
    s.key_pc = -3;
    const auto p = profile_from_sample(s);
    EXPECT_TRUE(p.has_tempo);
    EXPECT_EQ(p.tempo, 128.0);
    EXPECT_TRUE(p.has_subdivision);
    EXPECT_EQ(p.subdivision, 3);
    EXPECT_EQ(p.key_mode, 1);
    EXPECT_EQ(p.key_pc, 9);
    EXPECT_TRUE(is_complete(p));
    // 3 is the first mode past the accepted range, so the key is dropped while the other tags
    // remain.
    s.key_mode = 3;
    EXPECT_EQ(profile_from_sample(s).key_mode, 255);
    s.key_mode = 0;
    // A valid mode without a pitch class must also count as no key.
    s.key_pc.reset();
    EXPECT_EQ(profile_from_sample(s).key_mode, 255);
    s.rhythm->subdivision.reset();
    EXPECT_FALSE(profile_from_sample(s).has_subdivision);
}

}  // namespace
}  // namespace vesk::sounds
