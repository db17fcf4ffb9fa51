/*
 * Writes WAV files into a temporary folder and checks them byte by byte, without going through a
 * WAV reader first. The helpers pick little-endian fields and 24-bit samples out of the raw bytes,
 * counting on a header of exactly 44 bytes. The last test then reads the same files back with
 * libsndfile and the program's own decoder, and passes their bytes to the header check, so writer
 * and readers must agree on where the samples end.
 */
#include "render/wav_writer.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decode_all.hpp"
#include "decode/header_repair.hpp"
#include "test_support/sndfile_read.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::render {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// Samples are three bytes each, lowest byte first. Shifting the value to the top of 32 bits and
// back copies its sign bit down: bytes 01 00 80 give 0x800001, then 0x80000100, then -8388607.
std::int32_t sample24(const std::vector<std::uint8_t>& b, std::size_t index) {
    const std::size_t at = 44 + 3 * index;
    const std::uint32_t u = b[at] | (b[at + 1] << 8) | (std::uint32_t{b[at + 2]} << 16);
    return static_cast<std::int32_t>(u << 8) >> 8;
}

TEST(WavWriterTest, ValuesAreLimitedScaledAndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Half of 8388607 is 4194303.5, so the 0.5 rows tell truncation from rounding, and the
    // negative one tells truncation towards zero from rounding down.
    const std::pair<float, std::int32_t> cases[] = {
        {1.5f, 8388607}, {-1.5f, -8388607}, {1.0f, 8388607}, {-1.0f, -8388607},
        {0.5f, 4194303}, {-0.5f, -4194303}, {0.0f, 0},       {nan, 0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(pcm24(value), expected) << value;
}

TEST(WavWriterTest, WritesStereoOrMonoPcm24) {
    test::TempDir dir;
    const std::vector<float> samples{0.5f, -0.5f, 1.5f, 0.25f, 0.75f};  // the odd value is dropped
    ASSERT_TRUE(write_wav_file(dir / "s.wav", samples, 48000, false));
    ASSERT_TRUE(write_wav_file(dir / "m.wav", samples, 22050, true));

    const auto s = bytes_of(dir / "s.wav");
    // Two whole frames of two channels make 12 data bytes; writing the fifth value too would
    // lengthen the file.
    ASSERT_EQ(s.size(), 44u + 2 * 2 * 3);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "RIFF");
    EXPECT_EQ(s[22], 2);   // channels
    EXPECT_EQ(s[34], 24);  // bits
    EXPECT_EQ(s[24] | (s[25] << 8) | (s[26] << 16), 48000);
    EXPECT_EQ(sample24(s, 0), 4194303);
    EXPECT_EQ(sample24(s, 1), -4194303);
    EXPECT_EQ(sample24(s, 2), 8388607);
    EXPECT_EQ(sample24(s, 3), 2097151);

    const auto m = bytes_of(dir / "m.wav");
    ASSERT_EQ(m.size(), 44u + 2 * 3);
    EXPECT_EQ(m[22], 1);
    EXPECT_EQ(sample24(m, 0), 0);
    // The channels are mixed before the limit applies: 1.5 and 0.25 average to 0.875, while
    // limiting 1.5 to 1 first would give 0.625.
    EXPECT_EQ(sample24(m, 1), pcm24((1.5f + 0.25f) * 0.5f));

    // A finished target is never replaced, and no temporary file stays behind.
    const auto again = write_wav_file(dir / "s.wav", samples, 44100, true);
    // The second call asks for another rate and for mono, so a replaced file would differ from the
    // bytes read earlier.
    ASSERT_FALSE(again);
    EXPECT_EQ(bytes_of(dir / "s.wav"), s);
    EXPECT_FALSE(fs::exists(dir / "s.wav.part"));
}

// A data chunk of odd length (mono, an odd number of frames) is followed by a pad byte
// that the RIFF size counts; the data size stays the samples' own, so libsndfile and
// our own decoder read every frame back and nothing more, and our header check finds the
// RIFF size whole. (libsndfile notes every odd data size, padded or not.)
TEST(WavWriterTest, PadsAnOddDataChunk) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::size_t frames;
        bool mono;
    };
    // At 3 bytes a sample these hold 99999, 100002 and 199998 data bytes, so only the first needs
    // a pad byte.
    const Case cases[] = {{"odd-mono.wav", 33'333, true},
                          {"even-mono.wav", 33'334, true},
                          {"odd-stereo.wav", 33'333, false}};
    for (const Case& c : cases) {
        std::vector<float> samples(2 * c.frames);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i))) * 0.5f;
        const fs::path path = dir / c.name;
        ASSERT_TRUE(write_wav_file(path, samples, 44100, c.mono));

        const std::size_t channels = c.mono ? 1 : 2;
        const std::size_t data = c.frames * channels * 3;
        const std::size_t pad = data % 2;
        const auto b = bytes_of(path);
        ASSERT_EQ(b.size(), 44 + data + pad) << c.name;
        // The RIFF size leaves out the file's first 8 bytes but counts the pad: 100036 in the
        // first case, where the data size stays 99999.
        EXPECT_EQ(u32_at(b, 4), b.size() - 8) << c.name;
        EXPECT_EQ(u32_at(b, 40), data) << c.name;
        if (pad != 0) {
            EXPECT_EQ(b.back(), 0) << c.name;
        }

        const test::SndfileRead read = test::read_with_sndfile(path);
        ASSERT_TRUE(read.opened) << c.name << ": " << read.error;
        EXPECT_EQ(read.channels, static_cast<int>(channels));
        ASSERT_EQ(read.frames, static_cast<std::int64_t>(c.frames)) << c.name;
        const std::size_t last = c.frames - 1;
        const float expected_last =
            c.mono ? (samples[2 * last] + samples[2 * last + 1]) * 0.5f : samples[2 * last + 1];
        // The last value is the right channel in stereo and the average in mono. Times 256 moves a
        // 24-bit sample into the upper three bytes of a 32-bit one.
        EXPECT_EQ(read.samples.back(), pcm24(expected_last) * 256) << c.name;

        const auto repair = decode::plan_header_repair(
            b.size(), [&b](std::uint64_t at, std::span<std::uint8_t> out) {
                // A range reaching past the end is refused whole, never partly filled.
                if (at + out.size() > b.size())
                    return false;
                std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
                return true;
            });
        EXPECT_TRUE(repair.patches.empty()) << c.name;
        EXPECT_FALSE(repair.cut_chunk) << c.name;

        std::vector<float> decoded;
        const auto info = decode::decode_all(path, std::nullopt, decoded);
        ASSERT_TRUE(info) << c.name << ": " << info.error().message;
        EXPECT_EQ(info->frames, c.frames) << c.name;
        EXPECT_EQ(info->channels, channels);
    }
}

}  // namespace
}  // namespace vesk::render
