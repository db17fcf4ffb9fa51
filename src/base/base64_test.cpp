/*
 * Checks the encoder and decoder against fixed vectors, against each other on random bytes, and on
 * text that must be refused.
 */
#include "base/base64.hpp"

#include <random>

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(Base64Test, EncodesKnownVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : cases) {
        std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64_encode(bytes), encoded);
        auto back = base64_decode(encoded);
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(*back, bytes);
    }
}

// Lengths 0 to 69 reach each remainder modulo 3, and the fixed seed makes a failure repeatable.
TEST(Base64Test, RoundTripsRandomBytes) {
    std::mt19937 rng(3);
    for (std::size_t len = 0; len < 70; ++len) {
        std::vector<std::uint8_t> bytes(len);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(rng());
        auto back = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, bytes);
    }
}

TEST(Base64Test, RejectsMalformedText) {
    // In order: two lengths not divisible by four, a pad in second place, a foreign character,
    // padding before the final group, and a leading pad.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg="}) {
        EXPECT_FALSE(base64_decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace vesk::base
