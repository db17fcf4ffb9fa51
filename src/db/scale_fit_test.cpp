/*
 * Checks the scale score through the C++ function and through SQL. The table test builds blobs
 * that are zero apart from their chroma and compares the results exactly, including the inputs
 * that give none; an even spread is checked apart, within a tolerance. The SQL test opens a
 * library and runs the registered function, where unusable features give NULL but a non-integer
 * mask fails the query.
 */
#include "db/scale_fit.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

// Writes each value low byte first from offset 120 and stops before one that would not fit. Twelve
// values end at byte 168, so the 243- and 245-byte blobs still carry complete chroma and are
// refused for their length alone.
std::vector<std::uint8_t> blob_with_chroma(const std::vector<float>& chroma,
                                           std::size_t size = 244) {
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::size_t k = 0; k < chroma.size() && 120 + 4 * k + 4 <= size; ++k) {
        const auto bits = std::bit_cast<std::uint32_t>(chroma[k]);
        for (int b = 0; b < 4; ++b)
            bytes[120 + 4 * k + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return bytes;
}

std::vector<float> on_pc(int pc) {
    std::vector<float> c(12, 0.0f);
    c[static_cast<std::size_t>(pc)] = 1.0f;
    return c;
}

TEST(ScaleFit, Table) {
    // 2741 is 0b101010110101: bits 0, 2, 4, 5, 7, 9 and 11, the seven notes of C major.
    constexpr std::int64_t kCMajor = 2741;
    const std::vector<float> even(12, 1.0f / 12.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<std::uint8_t> blob;
        std::int64_t mask;
        std::optional<double> expected;
    };
    std::vector<float> with_nan = even;
    with_nan[5] = nan;
    // The non-finite case uses mask 4095 to show that the chroma is checked before the full mask's
    // shortcut to 1.
    const Case cases[] = {
        {"all on C with C major", blob_with_chroma(on_pc(0)), kCMajor, 1.0},
        {"all on C#: negative share clamps to 0", blob_with_chroma(on_pc(1)), kCMajor, 0.0},
        {"243 bytes", blob_with_chroma(on_pc(0), 243), kCMajor, std::nullopt},
        {"245 bytes", blob_with_chroma(on_pc(0), 245), kCMajor, std::nullopt},
        {"mask 0", blob_with_chroma(on_pc(0)), 0, std::nullopt},
        {"mask 4096 has no low bit", blob_with_chroma(on_pc(0)), 4096, std::nullopt},
        {"mask 4095 is always 1", blob_with_chroma(on_pc(3)), 4095, 1.0},
        {"only the low 12 bits count", blob_with_chroma(on_pc(0)), kCMajor + 4096 * 5, 1.0},
        {"zero chroma", blob_with_chroma(std::vector<float>(12, 0.0f)), kCMajor, std::nullopt},
        {"non-finite chroma", blob_with_chroma(with_nan), 4095, std::nullopt},
        {"empty blob", {}, kCMajor, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(scale_fit(c.blob, c.mask), c.expected);
    }
    // An even spread lands a hair above 0 with 32-bit sums in pitch-class order.
    const auto tiny = scale_fit(blob_with_chroma(even), kCMajor);
    ASSERT_TRUE(tiny);
    EXPECT_GT(*tiny, 0.0);
    // One float step in the range of 7/12 is 2^-24, about 5.96e-8; divided by the remaining 5/12
    // it gives 1.4305e-7.
    EXPECT_NEAR(*tiny, 1.4305e-7, 0.0001e-7);
}

TEST(ScaleFit, AsSqlFunction) {
    test::TempDir dir;
    auto db = testing::open_test_library(dir);
    ASSERT_TRUE(db);
    auto c = db->reader.lock();
    const std::vector<SqlValue> blob{SqlValue(Blob(blob_with_chroma(on_pc(0))))};
    auto fit = c->query_row("SELECT scale_fit(?, 2741)", blob,
                            [](const Row& row) { return row.opt_real(0); });
    ASSERT_TRUE(fit) << fit.error().message;
    EXPECT_EQ(*fit, 1.0);
    // Text features reach scale_fit as an empty span, so the result is NULL and not an error.
    auto text_arg = c->query_row("SELECT scale_fit('abc', 2741) IS NULL", {},
                                 [](const Row& row) { return row.integer(0); });
    EXPECT_EQ(*text_arg, 1);
    // The mask must be an integer; anything else fails the statement.
    for (const char* sql : {"SELECT scale_fit(?, 2741.0)", "SELECT scale_fit(?, NULL)"}) {
        // 2741.0 is refused for its storage type, although its value is whole.
        auto bad = c->query_row(sql, blob, [](const Row& row) { return row.opt_real(0); });
        ASSERT_FALSE(bad);
        EXPECT_NE(bad.error().message.find("Invalid function parameter type"), std::string::npos);
    }
}

}  // namespace
}  // namespace vesk::db
