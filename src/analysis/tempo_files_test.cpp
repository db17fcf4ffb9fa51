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

// The tempo the library stores for an audio file whose name says nothing.
std::optional<double> stored_tempo(const fs::path& path, bool loop) {
    auto r = analyze_audio_file(path, false, true);
    EXPECT_TRUE(r) << r.error().message;
    if (!r)
        return std::nullopt;
    meta::ResolvedMetadata m;
    m.kind = loop ? meta::kKindLoop : meta::kKindOneShot;
    if (r->tempo)
        m.bpm = r->tempo->bpm;
    if (r->features)
        detect::decide_tempo_and_key(m, *r->features, r->duration_s);
    return m.bpm;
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

}  // namespace
}  // namespace vesk::analysis
