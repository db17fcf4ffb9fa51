/*
 * Pins the number formatter down in two ways. Fixed tables state the exact text on both sides of
 * the switches between plain and exponent notation, once for double and once for float. Random
 * values are then formatted, parsed again with std::from_chars and compared bit for bit. The
 * tables catch a changed layout that would still read back correctly; the round trips catch wrong
 * digits in values no table lists.
 */
#include "base/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

// 1e15 fills 16 digits before the point and stays plain, while 1e16 would need 17 and turns to an
// exponent.
TEST(NumberFormat, DoubleLayoutThresholds) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {2.0, "2.0"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.25, "0.25"},
        {0.1, "0.1"},
        {120.0, "120.0"},
        {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e20, "1e20"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-5, "0.00001"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(NumberFormat, FloatLayoutThresholds) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1f, "0.1"},
        {1.0f, "1.0"},
        {-0.5f, "-0.5"},
        {0.8f, "0.8"},
        {1e12f, "1000000000000.0"},
        {1e13f, "1e13"},
        {123456.78f, "123456.78"},
        {1e-6f, "0.000001"},
        {1e-7f, "1e-7"},
        {3.4028235e38f, "3.4028235e38"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

// Bits must be an unsigned integer as wide as F, since the copies below take their sizes from it.
template <class F, class Bits>
void expect_round_trip(F value) {
    const std::string text = sizeof(F) == 8 ? format_f64(static_cast<double>(value))
                                            : format_f32(static_cast<float>(value));
    ASSERT_TRUE(text.find('.') != std::string::npos || text.find('e') != std::string::npos) << text;
    F back{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(result.ec, std::errc()) << text;
    // from_chars stops without an error at the first character it cannot use, so only the end
    // pointer shows that the whole text was a number.
    ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
    Bits a, b;
    std::memcpy(&a, &value, sizeof a);
    std::memcpy(&b, &back, sizeof b);
    // Comparing bits tells -0.0 from 0.0, which compare equal as numbers.
    ASSERT_EQ(a, b) << text;
}

TEST(NumberFormat, RandomValuesReadBackBitIdentical) {
    // The fixed seed draws the same bit patterns on each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) {
            expect_round_trip<double, std::uint64_t>(d);
        }
        // Bits 17 to 48 of the draw become the float's pattern.
        const auto bits32 = static_cast<std::uint32_t>(bits >> 17);
        float f;
        std::memcpy(&f, &bits32, sizeof f);
        if (std::isfinite(f)) {
            expect_round_trip<float, std::uint32_t>(f);
        }
    }
    // Ordinary magnitudes too, where the plain layouts are used.
    std::uniform_real_distribution<double> uniform(-1e6, 1e6);
    for (int i = 0; i < 100000; ++i) {
        const double d = uniform(rng);
        expect_round_trip<double, std::uint64_t>(d);
        expect_round_trip<float, std::uint32_t>(static_cast<float>(d));
    }
}

}  // namespace
}  // namespace vesk::json
