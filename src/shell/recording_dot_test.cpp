#include "shell/recording_dot.hpp"

#include <gtest/gtest.h>

namespace vesk::shell {
namespace {

TEST(RecordingDot, RedDiscInAWhiteRingFadingAtBothEdges) {
    const auto image = recording_dot_image();
    struct Case {
        int x, y;
        std::array<int, 4> rgba;
    };
    const Case cases[] = {
        {15, 15, {240, 68, 79, 255}},   // the centre
        {0, 0, {255, 255, 255, 0}},     // the corner, outside everything
        {5, 15, {240, 68, 79, 251}},    // d 10.51: inside the disc's fade
        {4, 15, {255, 255, 255, 255}},  // d 11.51: the ring
        {2, 15, {255, 255, 255, 252}},  // d 13.51: the ring's fade
        {1, 15, {255, 255, 255, 0}},    // d 14.51: past the ring
        {16, 16, {240, 68, 79, 255}},   // the centre lies between pixels 15 and 16
    };
    for (const Case& c : cases) {
        const std::size_t at = static_cast<std::size_t>((c.y * kRecordingDotSize + c.x) * 4);
        const std::array<int, 4> got{image[at], image[at + 1], image[at + 2], image[at + 3]};
        EXPECT_EQ(got, c.rgba) << c.x << "," << c.y;
    }
}

}  // namespace
}  // namespace vesk::shell
