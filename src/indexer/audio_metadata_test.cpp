#include "indexer/audio_metadata.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "analysis/analyze_audio_file.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/sox_kit.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;

meta::ResolvedMetadata under(const std::string& name, const fs::path& file,
                             const analysis::AnalysisResult& analysed) {
    return audio_metadata(meta::parse_name_metadata(name, {"Drums"}), meta::read_file_tags(file),
                          analysed);
}

// Drum loops made at 70-100 BPM, 1 to 4 bars of 4/4, each analysed once and stored
// under three names. With "NNbpm" in the name a loop shows that tempo, also where the
// analysis alone hears it twice as fast, and its grid and bars follow; the number is
// still the one heard (source audio). Without a tempo, or with one the sound does not
// bear out, the name changes nothing.
TEST(AudioMetadata, NamedTempoPicksTheOctaveOfTheHeardOne) {
    test::TempDir dir;
    const test::SoxKit kit = test::make_sox_kit(dir.path());
    int doubled = 0;
    for (const test::GrooveStyle style : {test::GrooveStyle::rock, test::GrooveStyle::backbeat}) {
        for (const double bpm : {70.0, 80.0, 90.0, 96.0, 100.0}) {
            for (const int bars : {1, 2, 3, 4}) {
                const std::string tempo = std::to_string(static_cast<int>(bpm));
                const std::string id = std::to_string(static_cast<int>(style))
                                       + std::string(1, static_cast<char>('a' + bars));
                SCOPED_TRACE(tempo + " BPM, " + std::to_string(bars) + " bars, style " + id);
                const fs::path file = dir / ("loop_" + tempo + "_" + id + ".wav");
                test::write_wav(file, test::groove_loop(kit, {bpm, 4, bars, style}));
                const auto analysed = analysis::analyze_audio_file(file, true, true);
                ASSERT_TRUE(analysed) << analysed.error().message;

                const auto plain = under("Drum Loop " + id, file, *analysed);
                const auto named = under("Drum Loop " + tempo + "bpm " + id, file, *analysed);
                const auto unrelated =
                    under("Drum Loop " + std::to_string(static_cast<int>(std::round(bpm * 1.17)))
                              + "bpm " + id,
                          file, *analysed);

                ASSERT_TRUE(plain.bpm.has_value());
                EXPECT_TRUE(*plain.bpm == bpm || *plain.bpm == 2 * bpm) << *plain.bpm;
                doubled += *plain.bpm == 2 * bpm ? 1 : 0;
                EXPECT_EQ(unrelated.bpm, plain.bpm);
                EXPECT_EQ(unrelated.rhythm, plain.rhythm);
                EXPECT_EQ(unrelated.bpm_source, meta::kSourceAudio);

                EXPECT_EQ(named.bpm, bpm);
                EXPECT_EQ(named.bpm_source, meta::kSourceAudio);
                EXPECT_EQ(named.kind, meta::kKindLoop);
                ASSERT_EQ(named.rhythm.has_value(), plain.rhythm.has_value());
                if (!named.rhythm)
                    continue;
                EXPECT_EQ(named.rhythm->first_beat, plain.rhythm->first_beat);
                EXPECT_NEAR(named.rhythm->beat_seconds / plain.rhythm->beat_seconds,
                            *plain.bpm / bpm, 1e-9);
                if (named.rhythm->bar_beats) {
                    const double line = named.rhythm->first_beat
                                        + *named.rhythm->downbeat * named.rhythm->beat_seconds;
                    EXPECT_NEAR(line, 0.0, 0.03) << "the first bar line lies on the first beat";
                }
            }
        }
    }
    // The slow loops are what the name corrects: the analysis alone hears them doubled.
    EXPECT_GT(doubled, 10);
}

}  // namespace
}  // namespace vesk::indexer
