/*
 * Checks the float conversions at their limits and the layout of mono, stereo and four-channel
 * buffers, using inputs whose expected results are exact.
 */
#include "audio/output_format.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace vesk::audio {
namespace {

TEST(OutputFormat, ConversionTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The last row shows truncation toward zero: -0.00002 x 32768 is about -0.66 and gives 0,
    // while the finer I32 scale gives -42949. The lowest I32 is spelled as a subtraction because
    // 2147483648 does not fit an int.
    struct Case {
        float x;
        std::int16_t i16;
        std::int32_t i32;
        std::uint16_t u16;
    } cases[] = {
        {1.0f, 32767, 2147483647, 65535},
        {-1.0f, -32768, -2147483647 - 1, 0},
        {0.0f, 0, 0, 32768},
        {0.5f, 16384, 1073741824, 49152},
        {nan, 0, 0, 32768},
        {-0.00002f, 0, -42949, 32768},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_i16(c.x), c.i16) << c.x;
        EXPECT_EQ(to_i32(c.x), c.i32) << c.x;
        EXPECT_EQ(to_u16(c.x), c.u16) << c.x;
    }
}

TEST(OutputFormat, ChannelMappingAndSilence) {
    const float stereo[] = {0.5f, -0.25f, 1.0f, 0.0f};
    float mono[2];
    write_device_frames(stereo, 2, mono, 1, SampleFormat::F32);
    // (0.5 - 0.25) x 0.5 is 0.125.
    EXPECT_EQ(mono[0], 0.125f);
    EXPECT_EQ(mono[1], 0.5f);
    float quad[8];
    write_device_frames(stereo, 2, quad, 4, SampleFormat::F32);
    EXPECT_EQ(quad[0], 0.5f);
    EXPECT_EQ(quad[1], -0.25f);
    EXPECT_EQ(quad[2], 0.0f);
    EXPECT_EQ(quad[3], 0.0f);
    // Index 4 is the left value of the second frame, which proves the stride is four values.
    EXPECT_EQ(quad[4], 1.0f);
    std::uint16_t u[4];
    write_device_frames(stereo, 2, u, 2, SampleFormat::U16);
    EXPECT_EQ(u[0], 49152);
    write_silence(u, 4, SampleFormat::U16);
    EXPECT_EQ(u[3], 32768);
    EXPECT_TRUE(is_writable_format(SampleFormat::I16));
    EXPECT_FALSE(is_writable_format(SampleFormat::U32));
    EXPECT_EQ(sample_format_name(SampleFormat::U32), "U32");
}

}  // namespace
}  // namespace vesk::audio
