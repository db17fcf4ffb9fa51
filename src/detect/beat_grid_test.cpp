#include "detect/beat_grid.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::detect {
namespace {

constexpr double kFps = 86.1328125;
constexpr double kBpm = 120;
const double kPeriod = 60.0 * kFps / kBpm;  // 43.07 frames

// Onset envelopes with a spike on every beat (kick in both envelopes) and optional
// spikes at fractions of the beat (hats, in flux only).
struct Envelopes {
    std::vector<float> flux, low;
};

Envelopes beats(std::size_t count, double first, std::vector<double> fractions = {},
                std::size_t accent_every = 0, std::size_t accent_phase = 0, std::size_t tail = 30) {
    const auto length =
        static_cast<std::size_t>(first + static_cast<double>(count) * kPeriod) + tail;
    Envelopes e{std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)};
    for (std::size_t i = 0; i < count; ++i) {
        const double c = first + static_cast<double>(i) * kPeriod;
        const auto k = static_cast<std::size_t>(std::lround(c));
        const bool accent = accent_every && i % accent_every == accent_phase;
        e.flux[k] = accent ? 12.0f : 6.0f;
        e.low[k] = accent ? 10.0f : 4.0f;
        for (const double f : fractions) {
            const auto j = static_cast<std::size_t>(std::lround(c + f * kPeriod));
            if (j < length)
                e.flux[j] = 3.0f;
        }
    }
    return e;
}

std::optional<records::Rhythm> fit(const Envelopes& e, std::size_t start = 0, double bpm = kBpm) {
    return fit_beat_grid(e.flux, e.low, kFps, start, bpm, ClipShape::other);
}

TEST(BeatGrid, PeriodAndPhase) {
    const Envelopes e = beats(16, 20.0);
    const auto r = fit(e, 20, 121.0);  // a slightly wrong tempo is refined
    ASSERT_TRUE(r.has_value());
    EXPECT_NEAR(r->beat_seconds, 0.5, 0.004);
    EXPECT_NEAR(r->first_beat * kFps, 20.0, 1.0);
}

TEST(BeatGrid, TooLittleToFit) {
    // Fewer than 8 onsets.
    EXPECT_FALSE(fit(beats(7, 5.0)).has_value());
    // Only 3 whole beats: the fourth is missing, however clear the first three are.
    Envelopes three = beats(3, 5.0, {0.25, 0.5, 0.75}, 0, 0, 10);
    EXPECT_FALSE(fit(three).has_value());
    // Silence.
    EXPECT_FALSE(fit(Envelopes{std::vector<float>(500), std::vector<float>(500)}).has_value());
    // A start beyond the envelopes is answered with nothing, not read past them.
    const Envelopes e = beats(16, 0.0);
    EXPECT_FALSE(fit(e, e.flux.size() + 1).has_value());
    EXPECT_FALSE(fit(e, e.flux.size() + 500).has_value());
}

TEST(BeatGrid, Meter) {
    // Every fourth beat clearly stronger: bars of 4, starting on the strong beat.
    const auto four = fit(beats(24, 0.0, {}, 4, 1));
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ(four->bar_beats, 4);
    EXPECT_EQ(four->downbeat, 1);
    const auto three = fit(beats(24, 0.0, {}, 3, 2));
    ASSERT_TRUE(three.has_value());
    EXPECT_EQ(three->bar_beats, 3);
    EXPECT_EQ(three->downbeat, 2);
    // Equal beats: no bar length stands out.
    const auto flat = fit(beats(24, 0.0));
    ASSERT_TRUE(flat.has_value());
    EXPECT_FALSE(flat->bar_beats.has_value());
    EXPECT_FALSE(flat->downbeat.has_value());
    // Bars of 4 are tried from 12 beats on; 11 beats with every fourth accented show
    // only their 2-beat pattern, which reads as 4-beat bars on the accented beat.
    const auto short_bars = fit(beats(11, 0.0, {}, 4, 0));
    ASSERT_TRUE(short_bars.has_value());
    EXPECT_EQ(short_bars->bar_beats, 4);
    EXPECT_EQ(short_bars->downbeat, 0);
}

// A backbeat (every second beat stronger) is 4/4, not 2/4: bars of 4 beats, never 2.
// Which of the pattern's beats starts the bar the accents cannot tell: elsewhere it is
// the stronger place, but a loop starts on a bar, so its bars start on the grid beat at
// its music start, even when the other beat of the pair is the louder one.
TEST(BeatGrid, BackbeatGivesFourBeatBars) {
    for (const std::size_t phase : {0u, 1u}) {
        for (const std::size_t count : {8u, 24u}) {
            SCOPED_TRACE(::testing::Message() << count << " beats, accent on " << phase);
            const Envelopes e = beats(count, 0.0, {}, 2, phase);
            const auto other =
                fit_beat_grid_and_meter(e.flux, e.low, kFps, 0, kBpm, ClipShape::other);
            ASSERT_TRUE(other.has_value());
            EXPECT_EQ(other->heard_bar_beats, 2);
            EXPECT_EQ(other->rhythm.bar_beats, 4);
            ASSERT_TRUE(other->rhythm.downbeat.has_value());
            EXPECT_EQ(*other->rhythm.downbeat % 2, phase);
            const auto loop =
                fit_beat_grid_and_meter(e.flux, e.low, kFps, 0, kBpm, ClipShape::loop);
            ASSERT_TRUE(loop.has_value());
            EXPECT_EQ(loop->heard_bar_beats, 2);
            EXPECT_EQ(loop->rhythm.bar_beats, 4);
            EXPECT_EQ(loop->rhythm.downbeat, 0);
            EXPECT_EQ(loop->rhythm.first_beat, other->rhythm.first_beat);
        }
    }
    // Music that starts later: the bar starts on the grid beat nearest that start.
    const Envelopes late = beats(24, 60.0, {}, 2, 1);
    const auto r = fit_beat_grid(late.flux, late.low, kFps, 60, kBpm, ClipShape::loop);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->downbeat.has_value());
    EXPECT_NEAR(r->first_beat * kFps + *r->downbeat * r->beat_seconds * kFps, 60.0, 1.0);
}

// Bars heard in 3 or 4 keep their strongest beat as the downbeat for a loop too, and the
// bar length heard is reported as it was heard.
TEST(BeatGrid, HeardMeterAndItsDownbeat) {
    struct Case {
        std::size_t every, phase;
        std::uint8_t heard;
        std::optional<std::uint8_t> bar_beats, downbeat;
    };
    for (const Case& c : {Case{4, 1, 4, 4, 1}, Case{3, 2, 3, 3, 2}, Case{4, 3, 4, 4, 3},
                          Case{0, 0, 0, std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(::testing::Message() << "every " << c.every << " from " << c.phase);
        const Envelopes e = beats(24, 0.0, {}, c.every, c.phase);
        for (const ClipShape shape : {ClipShape::loop, ClipShape::other}) {
            const auto fit = fit_beat_grid_and_meter(e.flux, e.low, kFps, 0, kBpm, shape);
            ASSERT_TRUE(fit.has_value());
            EXPECT_EQ(fit->heard_bar_beats, c.heard);
            EXPECT_EQ(fit->rhythm.bar_beats, c.bar_beats);
            EXPECT_EQ(fit->rhythm.downbeat, c.downbeat);
        }
    }
}

struct SubdivisionCase {
    const char* name;
    std::vector<double> fractions;
    std::optional<std::uint8_t> expected;
};

class BeatGridSubdivision : public ::testing::TestWithParam<SubdivisionCase> {};

TEST_P(BeatGridSubdivision, Classifies) {
    const auto r = fit(beats(24, 10.0, GetParam().fractions), 10);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->subdivision, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BeatGridSubdivision,
                         ::testing::Values(SubdivisionCase{"straight", {0.5}, 2},
                                           SubdivisionCase{"triplet", {1.0 / 3, 2.0 / 3}, 3},
                                           SubdivisionCase{"sixteenths", {0.25, 0.5, 0.75}, 4},
                                           SubdivisionCase{
                                               "quarters_without_half", {0.25, 0.75}, std::nullopt},
                                           SubdivisionCase{"beats_only", {}, std::nullopt}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST(BeatGrid, FirstBeatMovesBackToTheMusicStart) {
    // Beats from frame 38, music start 0: the first beat lies 0.88 of a period after the
    // start, so it moves back one period, but not before frame 0.
    const auto moved = fit(beats(16, 38.0), 0);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->first_beat, 0.0);
    // From frame 30 (0.70 of a period) it stays.
    const auto kept = fit(beats(16, 30.0), 0);
    ASSERT_TRUE(kept.has_value());
    EXPECT_NEAR(kept->first_beat * kFps, 30.0, 1.0);
    // A later start: the grid begins at the beat nearest before the start.
    const auto later = fit(beats(16, 60.0), 20);
    ASSERT_TRUE(later.has_value());
    EXPECT_NEAR(later->first_beat * kFps, 60.0 - kPeriod, 1.0);
}

}  // namespace
}  // namespace vesk::detect
