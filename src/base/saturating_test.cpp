/*
 * Pins the edge values of the saturating conversions: NaN, infinities, the limits of the target
 * types, and halves when rounding.
 */
#include "base/saturating.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(SaturatingCastTest, FloatsSaturateAndNanGivesZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(saturating_cast<std::uint8_t>(nan), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(-3.5), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
    EXPECT_EQ(saturating_cast<std::uint8_t>(254.9), 254);
    EXPECT_EQ(saturating_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturating_cast<std::int64_t>(1e30), std::numeric_limits<std::int64_t>::max());
    // This double is exactly 2^63, one above the int64_t maximum, so it has to be caught by the
    // limit check before the cast.
    EXPECT_EQ(saturating_cast<std::int64_t>(9.2233720368547758e18),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::int16_t>(-12.7f), -12);
}

TEST(SaturatingCastTest, IntegersSaturate) {
    EXPECT_EQ(saturating_cast<std::uint8_t>(-1), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(1000), 255);
    // With a plain < the minimum -128 would convert to a huge unsigned number and 200 would seem
    // to lie below it; std::cmp_less compares by value.
    EXPECT_EQ(saturating_cast<std::int8_t>(std::uint64_t{200}), 127);
    EXPECT_EQ(saturating_cast<std::uint32_t>(std::int64_t{42}), 42u);
}

TEST(SaturatingCastTest, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(round_saturating<int>(2.5), 3);
    EXPECT_EQ(round_saturating<int>(-2.5), -3);
    // The largest double below 0.5: adding 0.5 and truncating would give 1, because the sum rounds
    // up to 1.0.
    EXPECT_EQ(round_saturating<int>(0.49999999999999994), 0);
    EXPECT_EQ(round_saturating<std::uint8_t>(-0.6), 0);
    EXPECT_EQ(round_saturating<std::uint8_t>(255.4), 255);
    EXPECT_EQ(round_half_away(-0.5), -1.0);
}

}  // namespace
}  // namespace vesk::base
