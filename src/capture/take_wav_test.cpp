#include "capture/take_wav.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/audio_files.hpp"
#include "test_support/sndfile_read.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::capture {
namespace {

std::vector<unsigned char> bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::int32_t int24_at(const std::vector<unsigned char>& b, std::size_t offset) {
    std::int32_t v = b[offset] | (b[offset + 1] << 8) | (b[offset + 2] << 16);
    return (v & 0x800000) ? v - 0x1000000 : v;
}

TEST(TakeWav, TwentyFourBitSamplesClampScaleAndRoundAwayFromZero) {
    test::TempDir tmp;
    const auto path = tmp / "a.wav";
    auto writer = WavWriter::create(path, 1, 48000, WavSampleFormat::kInt24);
    ASSERT_TRUE(writer);
    const std::vector<float> in = {
        1.5f, -1.5f, 0.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f};
    for (float x : in)
        ASSERT_TRUE((*writer)->write_sample(x));
    ASSERT_TRUE((*writer)->finalize());
    const auto b = bytes_of(path);
    ASSERT_EQ(b.size(), 44u + 3 * in.size());
    // The 44-byte PCM header: fmt (16 bytes: PCM, mono, 48 kHz, 144000 bytes/s, align 3,
    // 24 bits) and data of 18 bytes, under a RIFF size of 54.
    const std::vector<unsigned char> header = {'R', 'I', 'F', 'F', 54,  0,   0,   0,  'W', 'A', 'V',
                                               'E', 'f', 'm', 't', ' ', 16,  0,   0,  0,   1,   0,
                                               1,   0,   128, 187, 0,   0,   128, 50, 2,   0,   3,
                                               0,   24,  0,   'd', 'a', 't', 'a', 18, 0,   0,   0};
    EXPECT_EQ(std::vector<unsigned char>(b.begin(), b.begin() + 44), header);
    const std::vector<std::int32_t> want = {8388607, -8388607, 4194304, -4194304, 0, 2097152};
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(int24_at(b, 44 + 3 * i), want[i]) << i;
    // Never replaces a file.
    EXPECT_FALSE(WavWriter::create(path, 1, 48000, WavSampleFormat::kInt24));
}

// A mono 24-bit take of an odd number of samples ends with a pad byte that the RIFF
// size counts and the data size does not, so libsndfile reads every sample and no more.
TEST(TakeWav, OddDataIsPaddedAndCounted) {
    test::TempDir tmp;
    const auto path = tmp / "odd.wav";
    {
        auto writer = WavWriter::create(path, 1, 48000, WavSampleFormat::kInt24);
        ASSERT_TRUE(writer);
        for (int i = 0; i < 33'333; ++i)
            ASSERT_TRUE((*writer)->write_sample(i == 33'332 ? 0.5f : 0.0f));
        ASSERT_TRUE((*writer)->update_header());  // while writing: no pad yet
        ASSERT_TRUE((*writer)->finalize());
    }
    const auto b = bytes_of(path);
    ASSERT_EQ(b.size(), 44u + 99'999 + 1);
    auto u32 = [&b](std::size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
    };
    EXPECT_EQ(u32(4), b.size() - 8);
    EXPECT_EQ(u32(40), 99'999u);
    EXPECT_EQ(b.back(), 0);

    const test::SndfileRead read = test::read_with_sndfile(path);
    ASSERT_TRUE(read.opened) << read.error;
    ASSERT_EQ(read.frames, 33'333);
    EXPECT_EQ(read.samples.back(), 4194304 * 256);
}

// A float take carries the 18-byte fmt chunk and a fact chunk with its frame count at
// every header rewrite while it grows and once finished, so libsndfile and sox read it
// without a warning at any of those points.
TEST(TakeWav, FloatHeadersHaveTheFormatExtensionAndFrameCountWhileTheTakeGrows) {
    test::TempDir tmp;
    const auto path = tmp / "f.wav";
    auto writer = WavWriter::create(path, 2, 48000, WavSampleFormat::kFloat32);
    ASSERT_TRUE(writer);
    auto u16 = [](const std::vector<unsigned char>& b, std::size_t at) {
        return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
    };
    auto u32 = [&u16](const std::vector<unsigned char>& b, std::size_t at) {
        return u16(b, at) | (u16(b, at + 2) << 16);
    };
    constexpr std::uint32_t kPart = 20'000;  // frames between rewrites
    for (std::uint32_t part = 1; part <= 4; ++part) {
        const bool last = part == 4;
        for (std::uint32_t i = 0; i < 2 * kPart; ++i)
            ASSERT_TRUE((*writer)->write_sample(0.25f));
        ASSERT_TRUE(last ? (*writer)->finalize() : (*writer)->update_header());
        const auto b = bytes_of(path);
        const std::uint32_t data = part * kPart * 8;
        ASSERT_EQ(b.size(), 58u + data) << part;
        EXPECT_EQ(u32(b, 4), b.size() - 8) << part;
        EXPECT_EQ(u32(b, 16), 18u);  // fmt
        EXPECT_EQ(u16(b, 20), 3u);   // float
        EXPECT_EQ(u16(b, 36), 0u);   // no extra format bytes
        EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "fact");
        EXPECT_EQ(u32(b, 42), 4u);
        EXPECT_EQ(u32(b, 46), part * kPart) << part;
        EXPECT_EQ(std::string(b.begin() + 50, b.begin() + 54), "data");
        EXPECT_EQ(u32(b, 54), data) << part;
        EXPECT_EQ(test::wav_warnings(path), "") << part;
    }
    const test::SndfileRead read = test::read_with_sndfile(path);
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.frames, 4 * kPart);
}

TEST(TakeWav, FloatFilesReadBackAndOtherFormatsAreRefused) {
    test::TempDir tmp;
    const auto path = tmp / "f.wav";
    {
        auto writer = WavWriter::create(path, 2, 44100, WavSampleFormat::kFloat32);
        ASSERT_TRUE(writer);
        for (float x : {1.5f, -0.25f, 0.5f, 0.0f, 0.125f})
            ASSERT_TRUE((*writer)->write_sample(x));
        // Released without finalize: the destructor finalizes.
    }
    auto reader = WavReader::open(path);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ((*reader)->channels(), 2);
    EXPECT_EQ((*reader)->rate(), 44100u);
    EXPECT_EQ((*reader)->samples(), 5u);
    float out[8] = {};
    ASSERT_EQ(*(*reader)->read(out, 8), 5u);
    EXPECT_EQ(out[0], 1.5f);  // float is not clamped
    ASSERT_TRUE((*reader)->seek_frame(1));
    ASSERT_EQ(*(*reader)->read(out, 8), 3u);
    EXPECT_EQ(out[0], 0.5f);

    test::write_wav(tmp / "pcm.wav", test::tone(440, 0.1), test::WavFormat::Pcm16);
    auto refused = WavReader::open(tmp / "pcm.wav");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the take isn't a 32-bit float WAV file");
}

}  // namespace
}  // namespace vesk::capture
