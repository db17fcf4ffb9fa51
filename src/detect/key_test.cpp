/*
 * Exercises key detection from the bottom up: bare chroma against the profile matcher, feature
 * sets through the two-estimate tracker, synthesized notes through feature extraction, and finally
 * the decision that writes key and tempo into metadata. The early tests use hand-built chroma so
 * that expected scores can be worked out on paper, and the C minor and C major triads return later
 * with those known scores. Order matters inside the tracker test, because a call can leave behind
 * the candidate that the next one is compared with.
 */
#include <array>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "detect/key_profiles.hpp"
#include "detect/key_tracker.hpp"
#include "detect/tempo_key_decision.hpp"
#include "features/feature_set.hpp"
#include "test_support/signals.hpp"

namespace vesk::detect {
namespace {

// Puts equal weight on the listed pitch classes, C as 0; a number outside 0 to 11 would index past
// the array.
std::array<float, 12> classes(std::initializer_list<int> pcs) {
    std::array<float, 12> x{};
    for (const int p : pcs)
        x[static_cast<std::size_t>(p)] = 1.0f;
    return x;
}

TEST(KeyProfiles, ProfileTable) {
    struct Case {
        std::array<float, 12> chroma;
        std::uint8_t mode, tonic;
        float correlation, margin;
    };
    // Worked for the C minor triad: its notes meet weights 2, 1.5 and 1.5, which is 2.75 after
    // centring, and 2.75 / sqrt(5.75 * 2.25) = 0.7646. E flat major comes second at about 0.5466,
    // hence the margin. The seven-note scale goes to A minor because C major scores only about
    // 0.9069, and the flat chroma ties at 0 and keeps the first candidate.
    const Case cases[] = {
        {classes({0, 4, 7}), keys::kMajor, 0, 0.6924f, 0.0669f},
        {classes({0, 3, 7}), keys::kMinor, 0, 0.7646f, 0.2179f},
        {classes({0, 2, 4, 5, 7, 9, 11}), keys::kMinor, 9, 0.9157f, 0.0088f},
        {classes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), keys::kMajor, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const KeyEstimate e = match_key_profiles(c.chroma);
        EXPECT_EQ(e.mode, c.mode);
        EXPECT_EQ(e.tonic, c.tonic);
        EXPECT_NEAR(e.correlation, c.correlation, 1e-4);
        EXPECT_NEAR(e.margin, c.margin, 1e-4);
    }
    EXPECT_EQ(match_key_profiles(std::array<float, 12>{}).mode, keys::kNoKey);
    std::array<float, 12> negative{};
    negative[3] = -1.0f;
    EXPECT_EQ(match_key_profiles(negative).mode, keys::kNoKey);
}

// A feature set whose chroma holds the given pitch classes, in tune.
features::FeatureSet chroma_of(std::initializer_list<int> pcs) {
    features::FeatureSet f;
    for (const int p : pcs) {
        // An in-tune pitch class sits at ten times its number, so G, class 7, goes to bin 70. Both
        // arrays are filled because folded_chroma reads the tuning from the plain one and folds
        // the damped one.
        f.fine_chroma[static_cast<std::size_t>(p * 10)] = 1.0f;
        f.fine_chroma_damped[static_cast<std::size_t>(p * 10)] = 1.0f;
    }
    return f;
}

TEST(KeyTracker, TwoAgreeingEstimatesReportTheKey) {
    const features::FeatureSet c_minor = chroma_of({0, 3, 7});  // 0.765 / 0.218: passes all
    const features::FeatureSet c_major = chroma_of({0, 4, 7});  // 0.692 / 0.067: candidate only
    const features::FeatureSet scale = chroma_of({0, 2, 4, 5, 7, 9, 11});  // margin too small

    KeyTracker t;
    // Without a decision nothing is reported, but the sum grows.
    EXPECT_EQ(estimate_key(t, c_minor, false).mode, keys::kNoKey);
    EXPECT_GT(t.sum[0], 0.0f);
    EXPECT_EQ(t.candidate_mode, keys::kNoKey);

    EXPECT_EQ(estimate_key(t, c_minor, true).mode, keys::kNoKey);  // first candidate
    // A weak estimate in between does not break the pair.
    EXPECT_EQ(estimate_key(t, scale, true).mode, keys::kNoKey);
    // C minor is still the candidate, since the scale's margin of 0.0088 fails the 0.025 limit
    // before anything is stored. This estimate agrees with it and clears the stricter 0.75 and
    // 0.035.
    EXPECT_EQ(estimate_key(t, c_minor, true), (keys::Key{keys::kMinor, 0}));

    // A different passing estimate replaces the candidate; agreeing with it later still
    // needs the stricter thresholds (C major's correlation 0.69 stays below 0.75).
    KeyTracker u;
    EXPECT_EQ(estimate_key(u, c_minor, true).mode, keys::kNoKey);
    EXPECT_EQ(estimate_key(u, c_major, true).mode, keys::kNoKey);
    EXPECT_EQ(u.candidate_mode, keys::kMajor);
    EXPECT_EQ(estimate_key(u, c_major, true).mode, keys::kNoKey);
    EXPECT_EQ(estimate_key(u, c_minor, true).mode, keys::kNoKey);  // new candidate again
    // C major had taken the only candidate slot, so C minor needed the call before to claim it
    // back and this one to complete the pair.
    EXPECT_EQ(estimate_key(u, c_minor, true).mode, keys::kMinor);
}

struct ChordCase {
    const char* name;
    std::initializer_list<int> midi;
    bool arpeggio;
    keys::Key expected;
};

TEST(KeyFromAudio, ChordsAndScales) {
    const ChordCase cases[] = {
        {"c_minor_triad", {60, 63, 67}, false, {keys::kMinor, 0}},
        {"a_minor_triad", {57, 60, 64}, false, {keys::kMinor, 9}},
        {"f_sharp_minor_triad", {54, 57, 61}, false, {keys::kMinor, 6}},
        {"d_minor_arpeggio", {50, 53, 57, 62, 65, 69}, true, {keys::kMinor, 2}},
        // A harmonic-minor scale whose tonic chord ends it.
        {"e_minor_scale",
         {52, 54, 55, 57, 59, 60, 63, 64, 64, 67, 71, 64, 67},
         true,
         {keys::kMinor, 4}},
        {"g_major_scale",
         {55, 57, 59, 60, 62, 64, 66, 67, 59, 62, 67, 71, 74},
         true,
         {keys::kMajor, 7}},
    };
    for (const ChordCase& c : cases) {
        const test::Audio a = test::notes(c.midi, c.arpeggio ? 0.6 : 4.0, c.arpeggio);
        const auto f = features::extract_features(a.samples, a.sample_rate);
        ASSERT_TRUE(f.has_value()) << c.name;
        const KeyEstimate e = match_key_profiles(folded_chroma(*f));
        // Only the best match is compared, without the tracker's thresholds, so a correct key with
        // a low correlation still passes.
        EXPECT_EQ((keys::Key{e.mode, e.tonic}), c.expected) << c.name << " " << e.correlation;
    }
}

meta::ResolvedMetadata record(std::uint8_t kind, std::optional<std::string> category = {}) {
    meta::ResolvedMetadata m;
    m.kind = kind;
    m.category = std::move(category);
    return m;
}

TEST(TempoKeyDecision, OneShotRootNote) {
    features::FeatureSet f;
    f.f0_hz = 440.0f;
    f.pitch_confidence = 0.5f;
    struct Case {
        meta::ResolvedMetadata meta;
        float confidence;
        std::uint8_t mode, pc;
    };
    // 440 Hz is MIDI note 69, and 69 mod 12 is 9, the pitch class A. The first two rows pin the
    // confidence limit: 0.5 is accepted and 0.49 is not.
    const Case cases[] = {
        {record(meta::kKindOneShot), 0.5f, keys::kRootNote, 9},
        {record(meta::kKindOneShot), 0.49f, keys::kNoKey, 0},
        {record(meta::kKindOneShot, "Kick"), 0.9f, keys::kRootNote, 9},  // a pitched kick
        {record(meta::kKindOneShot, "Snare"), 0.9f, keys::kNoKey, 0},
        {record(meta::kKindMidi), 0.9f, keys::kNoKey, 0},
    };
    for (const Case& c : cases) {
        meta::ResolvedMetadata m = c.meta;
        f.pitch_confidence = c.confidence;
        decide_tempo_and_key(m, f, 1.0);
        EXPECT_EQ(m.key_mode, c.mode) << m.category.value_or("-");
        EXPECT_EQ(m.key_pc, c.pc);
        EXPECT_EQ(m.key_source, c.mode == keys::kNoKey ? meta::kSourceNone : meta::kSourceAudio);
    }
    // A note number below 0 still gives a pitch class in 0..11.
    meta::ResolvedMetadata low = record(meta::kKindOneShot);
    f.f0_hz = 5.0f;  // note -8.51, rounded to -9: D sharp
    f.pitch_confidence = 1.0f;
    decide_tempo_and_key(low, f, 1.0);
    // In C++ -9 % 12 is -9, so the result has to be wrapped: -9 + 12 = 3.
    EXPECT_EQ(low.key_pc, 3);
}

TEST(TempoKeyDecision, LoopKeyAndDrumCategories) {
    const features::FeatureSet c_minor = chroma_of({0, 3, 7});
    struct Case {
        std::optional<std::string> category;
        bool keyed;
    };
    // Category matching is case-sensitive: "Kick" blocks the key while "kick" does not. A loop
    // without a category counts as pitched.
    const Case cases[] = {{std::nullopt, true}, {"Bass", true}, {"Kick", false},
                          {"Drums", false},     {"kick", true}, {"FX", false}};
    for (const Case& c : cases) {
        meta::ResolvedMetadata m = record(meta::kKindLoop, c.category);
        decide_tempo_and_key(m, c_minor, 4.0);
        EXPECT_EQ(m.key_mode, c.keyed ? keys::kMinor : keys::kNoKey) << c.category.value_or("-");
        EXPECT_EQ(is_pitched_loop(m), c.keyed);
    }
    // A key from the name is kept; C major's correlation (0.69) is below 0.75.
    meta::ResolvedMetadata named = record(meta::kKindLoop);
    named.key_mode = keys::kMajor;
    named.key_pc = 5;
    named.key_source = meta::kSourceName;
    decide_tempo_and_key(named, c_minor, 4.0);
    // The audio alone gives C minor, pitch class 0, so 5 shows that the named key was left in
    // place.
    EXPECT_EQ(named.key_pc, 5);
    EXPECT_EQ(named.key_source, meta::kSourceName);
    meta::ResolvedMetadata weak = record(meta::kKindLoop);
    decide_tempo_and_key(weak, chroma_of({0, 4, 7}), 4.0);
    EXPECT_EQ(weak.key_mode, keys::kNoKey);
    EXPECT_FALSE(is_pitched_loop(record(meta::kKindOneShot)));
}

TEST(TempoKeyDecision, TempoFromTheLoopUnlessKnown) {
    const test::Audio loop = test::drum_loop({100, 16, 0, false});
    const auto f = features::extract_features(loop.samples, loop.sample_rate);
    ASSERT_TRUE(f.has_value());
    const double duration = static_cast<double>(loop.frames()) / loop.sample_rate;

    meta::ResolvedMetadata m = record(meta::kKindLoop, "Drums");
    decide_tempo_and_key(m, *f, duration);
    ASSERT_TRUE(m.bpm.has_value());
    EXPECT_EQ(*m.bpm, 100.0);
    EXPECT_EQ(m.bpm_source, meta::kSourceAudio);
    ASSERT_TRUE(m.rhythm.has_value());
    // 60 / 100 is 0.6 seconds a beat. The grid may be off by 1 percent, while the tempo above must
    // be exactly 100.
    EXPECT_NEAR(m.rhythm->beat_seconds, 0.6, 0.006);

    meta::ResolvedMetadata named = record(meta::kKindLoop);
    named.bpm = 128.0;
    named.bpm_source = meta::kSourceName;
    decide_tempo_and_key(named, *f, duration);
    EXPECT_EQ(*named.bpm, 128.0);
    EXPECT_EQ(named.bpm_source, meta::kSourceName);
    // The same features gave a grid above, so its absence here comes from the tempo being known
    // beforehand.
    EXPECT_FALSE(named.rhythm.has_value());
}

}  // namespace
}  // namespace vesk::detect
