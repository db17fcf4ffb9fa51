#include "render/wav_writer.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace vesk::render {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::int32_t sample24(const std::vector<std::uint8_t>& b, std::size_t index) {
    const std::size_t at = 44 + 3 * index;
    const std::uint32_t u = b[at] | (b[at + 1] << 8) | (std::uint32_t{b[at + 2]} << 16);
    return static_cast<std::int32_t>(u << 8) >> 8;
}

TEST(WavWriterTest, ValuesAreLimitedScaledAndTruncated) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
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
    EXPECT_EQ(sample24(m, 1), pcm24((1.5f + 0.25f) * 0.5f));

    // A finished target is never replaced, and no temporary file stays behind.
    const auto again = write_wav_file(dir / "s.wav", samples, 44100, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(bytes_of(dir / "s.wav"), s);
    EXPECT_FALSE(fs::exists(dir / "s.wav.part"));
}

}  // namespace
}  // namespace vesk::render
