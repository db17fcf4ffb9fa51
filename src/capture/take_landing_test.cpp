/*
 * Runs land_take on small holding files and checks what ends up on disk, in the library and in the
 * events sent to the page. Each case writes a float WAV into the holding folder, lands it with a
 * fixture of its own, and reads the result back byte by byte or by size. Most use a rate of 1000
 * Hz so that one frame is one millisecond and the expected positions can be worked out by hand.
 */
#include "capture/take_landing.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "capture/take_wav.hpp"
#include "db/sample_edits.hpp"
#include "db/settings.hpp"
#include "test_support/capture_fixture.hpp"
#include "test_support/sndfile_read.hpp"

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;

// Writes 32-bit float, the one format land_take accepts for a holding file. Samples are
// interleaved when there is more than one channel.
void write_holding(const fs::path& path, const std::vector<float>& samples, std::uint32_t rate,
                   std::uint16_t channels = 1) {
    auto writer = WavWriter::create(path, channels, rate, WavSampleFormat::kFloat32);
    ASSERT_TRUE(writer) << writer.error().message;
    for (float x : samples)
        ASSERT_TRUE((*writer)->write_sample(x));
    ASSERT_TRUE((*writer)->finalize());
}

// Builds a signal from (count, value) pairs, so the frame numbers in the tests are sums of the
// counts.
std::vector<float> runs(std::initializer_list<std::pair<std::size_t, float>> parts) {
    std::vector<float> out;
    for (auto [count, value] : parts)
        out.insert(out.end(), count, value);
    return out;
}

// Assumes a 44-byte header with the data running to the end of the file, which doesn't hold for
// float files.
std::vector<std::int32_t> read_int24(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::int32_t> out;
    for (std::size_t i = 44; i + 3 <= b.size(); i += 3) {
        // Three bytes, lowest first, form the value; if bit 23 is set, 0x1000000 is subtracted to
        // restore the sign, so 0xFFFFFF becomes -1.
        std::int32_t v = b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
        out.push_back((v & 0x800000) ? v - 0x1000000 : v);
    }
    return out;
}

struct Landing : testing::TakesFixture {
    fs::path holding(const std::string& name) { return takes_dir / ".incoming" / name; }
    FinishedTake take(const fs::path& path, bool system_or_app = true) {
        // Threshold 0.1 and floor 0.001, which makes the tail threshold 2 * 0.001 = 0.002.
        return FinishedTake{context(), path, "Desktop audio", 0.1f, 0.001f, system_or_app};
    }
};

// 200 frames quiet but above the tail threshold, 300 loud, 50 just above the tail
// threshold, 200 below it; at 1000 Hz pre-roll 20, post 30, fades 2 and 10 frames.
std::vector<float> shaped_take() {
    return runs({{200, 0.05f}, {300, 0.5f}, {50, 0.003f}, {200, 0.001f}});
}

TEST(LandTake, TrimsFadesConvertsAndAddsTheTakeToTheLibrary) {
    Landing t;
    const fs::path path = t.holding("Desktop audio 14.03.22.wav");
    write_holding(path, shaped_take(), 1000);
    land_take(t.take(path), false);

    const fs::path landed = t.takes_dir / "Desktop audio 14.03.22.wav";
    ASSERT_TRUE(fs::exists(landed));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(t.files_in(t.takes_dir), std::vector<fs::path>{landed});  // no partial file left
    const std::vector<std::int32_t> s = read_int24(landed);
    // The first loud frame is 200, less 20 of pre-roll gives 180. The last frame above 0.002 is
    // 549, plus 30 and 1 gives an exclusive end of 580.
    ASSERT_EQ(s.size(), 400u);  // frames 180 to 579
    EXPECT_EQ(s[0], 0);         // the cut start fades in from 0
    // Gain 1/2 on 0.05 is 0.025, and 0.025 of 8388608 is about 209715. The next frame is past the
    // fade and has the full 0.05.
    EXPECT_EQ(s[1], 209715);
    EXPECT_EQ(s[2], 419430);
    // Index 20 is frame 200 of the holding file, the first loud one at 0.5.
    EXPECT_EQ(s[20], 4194304);
    EXPECT_EQ(s[390], 8389);  // the fade-out starts at full gain
    // Gain 9/10 on 0.001.
    EXPECT_EQ(s[391], 7550);
    EXPECT_EQ(s[399], 839);  // the last frame has gain 1/10

    auto rows = db::samples_of_source(*t.db, t.source_id);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].path, landed.string());
    EXPECT_EQ(t.events.payloads("take-landed"),
              std::vector<std::string>{"{\"id\":" + std::to_string((*rows)[0].id)
                                       + ",\"recovered\":false}"});
    EXPECT_EQ(t.jobs.try_recv(), (*rows)[0].id);  // analysed next
}

// The sound starts at frame 0 and ends at frame 119, so pre-roll and post-roll are clipped to the
// file and nothing is cut. The 100 silent frames in the middle stay, since only the ends are
// trimmed.
TEST(LandTake, SoundAtTheEdgesIsKeptWithoutFades) {
    Landing t;
    const fs::path path = t.holding("Edge.wav");
    write_holding(path, runs({{10, 0.5f}, {100, 0.0f}, {10, 0.5f}}), 1000);
    land_take(t.take(path), false);
    const std::vector<std::int32_t> s = read_int24(t.takes_dir / "Edge.wav");
    ASSERT_EQ(s.size(), 120u);
    EXPECT_EQ(s.front(), 4194304);
    EXPECT_EQ(s.back(), 4194304);
}

TEST(LandTake, TakeFormatSettingAndFreeNames) {
    struct Case {
        std::optional<std::string> setting;
        std::size_t bytes_per_sample;
    };
    // Only the exact text "float" selects float output; the capitalised form, "32" and "24" fall
    // back to 3 bytes per sample.
    for (const Case& c : {Case{"float", 4}, Case{"Float", 3}, Case{"32", 3}, Case{std::nullopt, 3},
                          Case{"24", 3}}) {
        Landing t;
        ASSERT_TRUE(db::set_setting(*t.db, "take_format", c.setting));
        fs::create_directories(t.takes_dir);
        // Occupies the wanted name, so the take has to land under the next free one, with " 2"
        // added.
        std::ofstream(t.takes_dir / "Desktop audio 14.03.22.wav") << "taken";
        const fs::path path = t.holding("Desktop audio 14.03.22.wav");
        write_holding(path, runs({{100, 0.5f}}), 1000);
        land_take(t.take(path), false);
        const fs::path landed = t.takes_dir / "Desktop audio 14.03.22 2.wav";
        ASSERT_TRUE(fs::exists(landed)) << c.setting.value_or("none");
        // Float files have the longer fmt chunk and a fact chunk: 14 bytes more.
        const std::size_t header = c.bytes_per_sample == 4 ? 58 : 44;
        // All 100 mono frames are loud and kept: 58 + 400 = 458 bytes for float, 44 + 300 = 344
        // for 24-bit.
        EXPECT_EQ(fs::file_size(landed), header + 100 * c.bytes_per_sample)
            << c.setting.value_or("none");
        EXPECT_EQ(test::wav_warnings(landed), "") << c.setting.value_or("none");
    }
}

TEST(LandTake, LeftOverTakesAreNamedRecoveredWithAFreshThreshold) {
    Landing t;
    const fs::path path = t.holding("Mic 10.00.00.wav");
    // Recorded with a manual threshold of 0.9 that would find nothing; afresh the floor
    // is ~0 and the threshold 0.001.
    write_holding(path, runs({{500, 0.0f}, {100, 0.05f}, {500, 0.0f}}), 1000);
    // The 1100 frames form 220 blocks of 5, of which 200 are silent, so the block at index 44 has
    // peak 0. The zeros passed for threshold and floor are replaced, because the take is landed as
    // a leftover.
    FinishedTake take{t.context(), path, "Mic 10.00.00", 0, 0, true};
    land_take(std::move(take), true);
    EXPECT_TRUE(fs::exists(t.takes_dir / "Mic 10.00.00 (recovered).wav"));
    ASSERT_EQ(t.events.count("take-landed"), 1u);
    EXPECT_NE(t.events.payloads("take-landed")[0].find("\"recovered\":true"), std::string::npos);
}

TEST(LandTake, OnlySilenceDeletesTheHoldingFileWithTheSourcesSentence) {
    struct Case {
        bool system_or_app;
        std::vector<float> samples;
        std::string notice;
    };
    // The two cases reach the silence branch by different ways: the first has frames but none
    // above the threshold, the second has no frames at all. They also cover both sentences, of
    // which only the one for an input points to the settings page.
    const std::vector<Case> cases = {
        {true, runs({{300, 0.1f}}),  // equal to the threshold is not sound
         "{\"message\":\"Only silence came through from Desktop audio. Some apps block "
         "recording.\",\"tone\":\"error\",\"settings\":null}"},
        {false,
         {},
         "{\"message\":\"Only silence came through from Desktop audio. Check that Brimloft "
         "Rururazer may use it.\",\"tone\":\"error\",\"settings\":\"microphone\"}"},
    };
    for (const Case& c : cases) {
        Landing t;
        const fs::path path = t.holding("Quiet.wav");
        write_holding(path, c.samples, 1000);
        land_take(t.take(path, c.system_or_app), false);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(t.takes_dir / "Quiet.wav"));
        EXPECT_EQ(t.events.payloads("take-notice"), std::vector<std::string>{c.notice});
        EXPECT_EQ(t.events.count("take-landed"), 0u);
    }
}

// A take that can't be read must not be lost: unlike silence, this error keeps the holding file.
TEST(LandTake, AHoldingFileThatIsNotFloatStaysWithANotice) {
    Landing t;
    const fs::path path = t.holding("Int.wav");
    {
        // The inner scope destroys the writer before land_take opens the same path.
        auto writer = WavWriter::create(path, 1, 1000, WavSampleFormat::kInt24);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->write_sample(0.5f));
    }
    land_take(t.take(path), false);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(t.events.payloads("take-notice"),
              std::vector<std::string>{"{\"message\":\"Couldn't finish the take: the take isn't a "
                                       "32-bit float WAV file\",\"tone\":\"error\",\"settings\":"
                                       "null}"});
}

}  // namespace
}  // namespace vesk::capture
