// Loops and click tracks written by sox, decoded and analysed as the indexer does: the
// listening pass, then the tempo decision over the clip's features and duration.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyze_audio_file.hpp"
#include "detect/tempo_key_decision.hpp"
#include "meta/resolved_metadata.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/sox_kit.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/tools.hpp"

namespace vesk::analysis {
namespace {

namespace fs = std::filesystem;

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", s);
    return buf;
}

// One click of 30 ms padded with silence to a whole beat. Accented clicks are louder and
// lower, as a downbeat is. Without dither (-D): sox's dither is random, and a loop whose
// two readings lie close must be the same file on every run.
fs::path beat_file(const test::TempDir& dir, double bpm, bool accent) {
    const fs::path path = dir / ((accent ? "down_" : "up_") + std::to_string(bpm) + ".wav");
    if (fs::exists(path))
        return path;
    const auto r = test::run_program("sox", {"-D",
                                             "-n",
                                             "-r",
                                             "44100",
                                             "-c",
                                             "1",
                                             "-b",
                                             "16",
                                             path.string(),
                                             "synth",
                                             "0.03",
                                             "square",
                                             accent ? "90" : "180",
                                             "fade",
                                             "0",
                                             "0.03",
                                             "0.025",
                                             "gain",
                                             accent ? "-2" : "-14",
                                             "pad",
                                             "0",
                                             seconds_text(60.0 / bpm - 0.03)});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return path;
}

// `bars` bars of `meter` beats (the first of each accented), or `beats` plain clicks cut
// at `seconds` when a length is given.
fs::path click_file(const test::TempDir& dir, const std::string& name, double bpm, int beats,
                    int meter, std::optional<double> seconds = std::nullopt) {
    std::vector<std::string> args;
    for (int b = 0; b < beats; ++b)
        args.push_back(beat_file(dir, bpm, meter > 0 && b % meter == 0).string());
    const fs::path path = dir / (name + ".wav");
    args.push_back(path.string());
    if (seconds) {
        args.insert(args.end(), {"trim", "0", seconds_text(*seconds)});
    }
    const auto r = test::run_program("sox", args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return path;
}

// The tempo and beat grid the library stores for an audio file whose name says nothing.
meta::ResolvedMetadata stored(const fs::path& path, bool loop) {
    meta::ResolvedMetadata m;
    m.kind = loop ? meta::kKindLoop : meta::kKindOneShot;
    auto r = analyze_audio_file(path, false, true);
    EXPECT_TRUE(r) << r.error().message;
    if (!r)
        return m;
    if (r->tempo) {
        m.bpm = r->tempo->bpm;
        m.rhythm = r->tempo->rhythm;
        m.bpm_source = meta::kSourceAudio;
    }
    if (r->features)
        detect::decide_tempo_and_key(m, *r->features, r->duration_s);
    return m;
}

std::optional<double> stored_tempo(const fs::path& path, bool loop) {
    return stored(path, loop).bpm;
}

// One sox-made kit for every test of this file.
const test::SoxKit& kit() {
    static const test::TempDir dir;
    static const test::SoxKit k = test::make_sox_kit(dir.path());
    return k;
}

fs::path write(const test::TempDir& dir, const std::string& name, const test::Audio& audio) {
    const fs::path path = dir / (name + ".wav");
    test::write_wav(path, audio);
    return path;
}

// Loops of 1, 2 and 4 bars in 3/4 and in 4/4: every loop gets its own tempo. (A bar of
// 3/4 at 150 BPM lasts 1.2 s, shorter than any clip given a tempo.)
TEST(TempoOfFiles, LoopsInThreeAndFourBeatBars) {
    test::TempDir dir;
    for (const double bpm : {80.0, 100.0, 120.0, 150.0}) {
        for (const int meter : {3, 4}) {
            for (const int bars : {1, 2, 4}) {
                const std::string name = std::to_string(static_cast<int>(bpm)) + "bpm_"
                                         + std::to_string(meter) + "-4_" + std::to_string(bars)
                                         + "bar";
                SCOPED_TRACE(name);
                const auto tempo =
                    stored_tempo(click_file(dir, name, bpm, meter * bars, meter), true);
                if (meter * bars * 60.0 / bpm < 1.5) {
                    EXPECT_FALSE(tempo.has_value());
                    continue;
                }
                ASSERT_TRUE(tempo.has_value());
                EXPECT_EQ(*tempo, bpm);
            }
        }
    }
}

// Click tracks whose length holds no whole number of bars: the tempo is stored as the
// whole number the clicks keep.
TEST(TempoOfFiles, ClickTracksAreWholeNumbers) {
    test::TempDir dir;
    for (const double bpm : {96.0, 124.0, 133.0}) {
        for (const double seconds : {20.0, 39.0}) {
            const std::string name = "clicks_" + std::to_string(static_cast<int>(bpm)) + "_"
                                     + std::to_string(static_cast<int>(seconds));
            SCOPED_TRACE(name);
            const int beats = static_cast<int>(std::ceil(seconds * bpm / 60.0)) + 1;
            const auto tempo = stored_tempo(click_file(dir, name, bpm, beats, 0, seconds), false);
            ASSERT_TRUE(tempo.has_value());
            EXPECT_EQ(*tempo, bpm);
        }
    }
}

// Two bars of 3/4 hold six beats, too few for the grid to hear 3-beat bars (that takes
// nine); it hears a 2-beat pattern at most, which leaves the 3-beat reading of the loop's
// length in. (At 100 the autocorrelation hears the eighths and its grid bars of four
// of them, and at 125 one 4-beat bar of 83.33 outscores two 3-beat bars: neither
// reading is the meter's.)
TEST(TempoOfFiles, TwoBarWaltzLoops) {
    test::TempDir dir;
    for (const test::GrooveStyle style :
         {test::GrooveStyle::waltz, test::GrooveStyle::waltz_snare}) {
        for (const double bpm : {105.0, 110.0, 115.0, 120.0, 130.0, 135.0, 140.0}) {
            const std::string name = "waltz_" + std::to_string(static_cast<int>(style)) + "_"
                                     + std::to_string(static_cast<int>(bpm));
            SCOPED_TRACE(name);
            const fs::path file = write(dir, name, test::groove_loop(kit(), {bpm, 3, 2, style}));
            EXPECT_EQ(stored_tempo(file, true), bpm);
        }
    }
}

// A one-shot is no run of bars: its length is never read as whole 3-beat bars, which
// gave strummed chords of 2 s the 90 (one bar) or 180 BPM (two bars) that their length
// holds. Read as loops, some of the same strums do take such a tempo.
TEST(TempoOfFiles, StrumsAreNotCountedInThreeBeatBars) {
    test::TempDir dir;
    int as_loop = 0;
    for (int chord = 0; chord < 4; ++chord) {
        for (const double spacing : {8.0, 15.0, 25.0, 40.0}) {
            for (const double up : {0.0, 0.5, 0.667}) {
                const std::string name = "strum_" + std::to_string(chord) + "_"
                                         + std::to_string(static_cast<int>(spacing)) + "_"
                                         + std::to_string(static_cast<int>(up * 1000));
                SCOPED_TRACE(name);
                const fs::path file =
                    write(dir, name, test::strum(kit(), {chord, spacing, up > 0, up, 2.0}));
                const auto one_shot = stored_tempo(file, false);
                EXPECT_NE(one_shot, 90.0);
                EXPECT_NE(one_shot, 180.0);
                const auto loop = stored_tempo(file, true);
                as_loop += loop == 90.0 || loop == 180.0 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(as_loop, 0);
}

// A loop starts on a bar. Its grid's first bar line lies on the loop's first beat, also
// where a backbeat (or an accented first beat with a louder backbeat) shows only a
// 2-beat pattern whose louder beat is the snare, and also when the grid counts eighths.
TEST(TempoOfFiles, FirstBarLineOfAFourFourLoopIsItsFirstBeat) {
    test::TempDir dir;
    int bars_found = 0;
    for (const test::GrooveStyle style :
         {test::GrooveStyle::rock, test::GrooveStyle::four_floor, test::GrooveStyle::backbeat}) {
        for (const double bpm : {70.0, 80.0, 90.0, 96.0, 100.0}) {
            for (const int bars : {1, 2, 3, 4}) {
                const std::string name = "groove_" + std::to_string(static_cast<int>(style)) + "_"
                                         + std::to_string(static_cast<int>(bpm)) + "_"
                                         + std::to_string(bars);
                SCOPED_TRACE(name);
                const meta::ResolvedMetadata m =
                    stored(write(dir, name, test::groove_loop(kit(), {bpm, 4, bars, style})), true);
                if (!m.rhythm || !m.rhythm->bar_beats)
                    continue;
                ++bars_found;
                ASSERT_TRUE(m.rhythm->downbeat.has_value());
                const double bar = 4 * 60.0 / bpm;
                const double line =
                    m.rhythm->first_beat + *m.rhythm->downbeat * m.rhythm->beat_seconds;
                // The grid's first beat lies half an analysis frame (23 ms) after the
                // beat it stands for.
                EXPECT_NEAR(line - std::round(line / bar) * bar, 0.0, 0.03)
                    << "first beat " << m.rhythm->first_beat << ", downbeat "
                    << int(*m.rhythm->downbeat) << " of " << int(*m.rhythm->bar_beats);
            }
        }
    }
    EXPECT_GT(bars_found, 30);
}

}  // namespace
}  // namespace vesk::analysis
