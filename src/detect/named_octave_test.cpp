/*
 * Table-driven checks of the ratio lookup, the grid conversion and the metadata update that
 * combines them. The first two tests call the pure functions directly; the last goes through the
 * whole path, from a heard tempo and a named one to the changed tempo and grid. Each row sets a
 * trace message, so a failure names its case.
 */
#include "detect/named_octave.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::detect {
namespace {

TEST(NamedOctave, RatioBetweenHeardAndNamed) {
    struct Case {
        double heard, named;
        std::optional<TempoRatio> ratio;
    };
    // The rows around 192 sit on both sides of the tolerance: 195.8 and 188.2 are 3.8 away and
    // match, 196 and 188 are 4 away and do not. 97.5 is 1.5 from 96, inside the 1.92 allowed
    // there, so it counts as agreeing with the name. The zero rows return before a ratio is tried.
    const std::vector<Case> cases = {
        {192, 96, TempoRatio{2, 1}},   {180, 90, TempoRatio{2, 1}},   {48, 96, TempoRatio{1, 2}},
        {144, 96, TempoRatio{3, 2}},   {64, 96, TempoRatio{2, 3}},    {128, 96, TempoRatio{4, 3}},
        {72, 96, TempoRatio{3, 4}},    {195.8, 96, TempoRatio{2, 1}},  // 2 % of 192 is 3.84
        {188.2, 96, TempoRatio{2, 1}}, {196, 96, std::nullopt},       {188, 96, std::nullopt},
        {96, 96, std::nullopt},                                  // the name agrees
        {97.5, 96, std::nullopt},      {120, 96, std::nullopt},  // unrelated
        {150, 96, std::nullopt},                                 // 4 % from 3/2
        {0, 96, std::nullopt},         {96, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.heard << " heard, " << c.named << " named");
        EXPECT_EQ(named_tempo_ratio(c.heard, c.named), c.ratio);
    }
}

// The default beat of 0.3 s makes each expected length 0.3 times the ratio, such as 0.45 for 3/2.
// The first beat is the same in inputs and expectations because the conversion must not move it.
records::Rhythm rhythm(std::optional<std::uint8_t> downbeat, std::optional<std::uint8_t> bar,
                       std::optional<std::uint8_t> subdivision, double beat = 0.3) {
    return records::Rhythm{0.05, beat, downbeat, bar, subdivision};
}

// The first beat stays; the bar start stays on the same instant when the new grid has a
// beat there; bars and subdivisions are counted in the new beats.
TEST(NamedOctave, GridAtTheNamedOctave) {
    struct Case {
        const char* what;
        records::Rhythm in;
        TempoRatio ratio;
        ClipShape shape;
        records::Rhythm out;
    };
    // Beat counts are multiplied by den and divided by num, subdivisions the other way round. In
    // "two thirds" the bar becomes 4 * 3 / 2 = 6 beats, stored as 3; the downbeat becomes 2 * 3 /
    // 2 = 3, which wraps to 0; the subdivision becomes 3 * 2 / 3 = 2. In "three halves of a 4-beat
    // bar" 4 * 2 / 3 is not whole, so the meter goes, and so does the subdivision of 4 * 3 / 2 =
    // 6.
    const std::vector<Case> cases = {
        {"double time, bar start on a slow beat",
         rhythm(2, 4, 2),
         {2, 1},
         ClipShape::other,
         rhythm(1, 4, 4, 0.6)},
        {"double time, bar start between slow beats",
         rhythm(1, 4, 3),
         {2, 1},
         ClipShape::other,
         rhythm(std::nullopt, std::nullopt, std::nullopt, 0.6)},
        // Four fast beats are a 2-beat pattern at the slow tempo: a loop's bars start at
        // its first beat, wherever the fast bars started.
        {"double time loop", rhythm(1, 4, 2), {2, 1}, ClipShape::loop, rhythm(0, 4, 4, 0.6)},
        {"double time loop from its first beat",
         rhythm(0, 4, std::nullopt),
         {2, 1},
         ClipShape::loop,
         rhythm(0, 4, std::nullopt, 0.6)},
        {"half time", rhythm(3, 4, 4), {1, 2}, ClipShape::loop, rhythm(2, 4, 2, 0.15)},
        {"half time of straight eighths",
         rhythm(0, 4, 2),
         {1, 2},
         ClipShape::loop,
         rhythm(0, 4, std::nullopt, 0.15)},
        {"three halves", rhythm(0, 3, 2), {3, 2}, ClipShape::loop, rhythm(0, 4, 3, 0.45)},
        {"three halves of a 4-beat bar",
         rhythm(0, 4, 4),
         {3, 2},
         ClipShape::loop,
         rhythm(std::nullopt, std::nullopt, std::nullopt, 0.45)},
        {"two thirds", rhythm(2, 4, 3), {2, 3}, ClipShape::loop, rhythm(0, 3, 2, 0.2)},
        {"four thirds", rhythm(0, 4, 3), {4, 3}, ClipShape::loop, rhythm(0, 3, 4, 0.4)},
        {"three quarters", rhythm(0, 3, 4), {3, 4}, ClipShape::loop, rhythm(0, 4, 3, 0.225)},
        {"no meter",
         rhythm(std::nullopt, std::nullopt, std::nullopt),
         {2, 1},
         ClipShape::loop,
         rhythm(std::nullopt, std::nullopt, std::nullopt, 0.6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const records::Rhythm r = rhythm_at_ratio(c.in, c.ratio, c.shape);
        // The first beat is copied and compares exactly; the beat length has been multiplied and
        // divided, so it is allowed to differ in its last bits.
        EXPECT_EQ(r.first_beat, c.out.first_beat);
        EXPECT_DOUBLE_EQ(r.beat_seconds, c.out.beat_seconds);
        EXPECT_EQ(r.downbeat, c.out.downbeat);
        EXPECT_EQ(r.bar_beats, c.out.bar_beats);
        EXPECT_EQ(r.subdivision, c.out.subdivision);
    }
}

// Builds a loop whose grid matches its tempo, with neither source nor grid when there is no tempo.
meta::ResolvedMetadata heard(std::optional<double> bpm, std::uint8_t source = meta::kSourceAudio) {
    meta::ResolvedMetadata m;
    m.kind = meta::kKindLoop;
    m.bpm = bpm;
    m.bpm_source = bpm ? source : meta::kSourceNone;
    if (bpm)
        m.rhythm = records::Rhythm{0.02, 60.0 / *bpm, 0, 4, 2};
    return m;
}

TEST(NamedOctave, OnlyAHeardTempoRelatedToTheNameMoves) {
    struct Case {
        const char* what;
        meta::ResolvedMetadata in;
        std::optional<double> named;
        std::optional<double> bpm;
        double beat_seconds;
    };
    // 191.5 halves to 95.75, a quarter BPM from 96, and stays; 191.9 halves to 95.95, within 0.06
    // of 96, and snaps. The grid is scaled from the heard beat and not from the rounded tempo,
    // hence 60 / 95.95 in the snapped row.
    const std::vector<Case> cases = {
        {"double", heard(192), 96.0, 96.0, 0.625},
        {"half", heard(45), 90.0, 90.0, 60.0 / 90},
        {"three halves", heard(150), 100.0, 100.0, 0.6},
        // The measurement is kept at the name's octave, not replaced by the name.
        {"measured off the name", heard(191.5), 96.0, 95.75, 60.0 / 95.75},
        {"snapped to the whole tempo", heard(191.9), 96.0, 96.0, 60.0 / 95.95},
        {"agrees", heard(96), 96.0, 96.0, 0.625},
        {"unrelated", heard(120), 96.0, 120.0, 0.5},
        {"no name tempo", heard(192), std::nullopt, 192.0, 60.0 / 192},
        {"not heard", heard(192, meta::kSourceName), 96.0, 192.0, 60.0 / 192},
        {"no tempo", heard(std::nullopt), 96.0, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meta::ResolvedMetadata m = c.in;
        take_named_octave(m, c.named);
        EXPECT_EQ(m.bpm, c.bpm);
        EXPECT_EQ(m.bpm_source, c.in.bpm_source);
        // Checked first and fatally, since a lost grid would otherwise just skip the beat length
        // check below.
        ASSERT_EQ(m.rhythm.has_value(), c.in.rhythm.has_value());
        if (m.rhythm) {
            EXPECT_NEAR(m.rhythm->beat_seconds, c.beat_seconds, 1e-12);
        }
    }
}

}  // namespace
}  // namespace vesk::detect
