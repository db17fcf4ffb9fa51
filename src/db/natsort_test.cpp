#include "db/natsort.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/unicode_text.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

struct Pair {
    const char* a;
    const char* b;
    int expected;  // sign of natsort_compare(a, b)
};

int sign(std::strong_ordering o) {
    return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

// The order SQLite gives two blobs: bytes, then length.
int key_sign(const std::string& a, const std::string& b) {
    return sign(natsort_key(a).compare(natsort_key(b)) <=> 0);
}

TEST(Natsort, ComparisonTable) {
    const std::string thirty_a(30, '9');
    const std::string thirty_b = std::string(29, '9') + "8";
    const Pair cases[] = {
        {"kick 2", "kick 10", -1},
        {"kick 10", "Kick 11", -1},
        {"A", "a", -1},  // equal until the end, then bytes: 'A' (65) first
        {"a", "a", 0},
        {"007", "7", -1},  // same number; bytes decide
        {"x9", "xa", -1},  // a digit against a letter compares as characters
        {"abc", "abcd", -1},
        {"", "a", -1},
        {"snare 02", "snare 1", 1},
        {"a1b", "a01c", -1},  // numbers equal, then b < c
        {"É", "é", -1},       // equal after lower-casing, bytes decide (C3 89 < C3 A9)
        {"éa", "Ez", 1},      // é sorts after e and z by code point
        {"Straße", "STRASSE", 1},
        {"loop 10", "loop 9b", 1},
        {"000", "0", 1},  // the same number; then bytes: "0" is a prefix of "000"
    };
    for (const Pair& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(natsort_compare(c.a, c.b)), c.expected);
        EXPECT_EQ(sign(natsort_compare(c.b, c.a)), -c.expected);
        EXPECT_EQ(key_sign(c.a, c.b), c.expected);
        EXPECT_EQ(key_sign(c.b, c.a), -c.expected);
    }
    EXPECT_EQ(sign(natsort_compare("n" + thirty_b, "n" + thirty_a)), -1);
    EXPECT_EQ(sign(natsort_compare(thirty_a + "1", "0" + thirty_a + "1")), 1);
}

// Random texts over the characters where the order has corners: digit runs with
// leading zeros, case, characters whose lower-case form is longer or ASCII, the
// characters on either side of the digits, DEL, and a byte that is not UTF-8.
TEST(Natsort, KeyOrderIsTheComparisonOrder) {
    const std::vector<std::string> parts = {"0",        "00",       "1",
                                            "9",        "10",       "007",
                                            "a",        "A",        "z",
                                            "Z",        " ",        "/",
                                            ":",        "\x7f",     "\xC3\xA9",
                                            "\xC3\x89", "\xC4\xB0", "i\xCC\x87",
                                            "\xC3\x9F", "ss",       "\xE2\x84\xAA",
                                            "k",        "\xFF",     "\xF0\x9F\x8E\xB5"};
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    auto random_text = [&] {
        std::string s;
        for (std::uint32_t n = next() % 6; n > 0; --n)
            s += parts[next() % parts.size()];
        return s;
    };
    int mismatches = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string a = random_text(), b = random_text();
        const int want = sign(natsort_compare(text::to_valid_utf8(a), text::to_valid_utf8(b)));
        if (key_sign(a, b) != want && ++mismatches <= 5)
            ADD_FAILURE() << "key order differs for '" << a << "' and '" << b << "'";
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Natsort, CollationOrdersRealRows) {
    test::TempDir dir;
    auto db = testing::open_test_library(dir);
    ASSERT_TRUE(db);
    testing::exec(*db,
                  "CREATE TABLE t (name TEXT);"
                  "INSERT INTO t VALUES ('kick 10'), ('Kick 11'), ('kick 2'), ('kick 1'), "
                  "('clap'), ('Clap'), (CAST(X'6B69636B20FF' AS TEXT)), ('kick 02');");
    auto names = db->reader.lock()->query("SELECT hex(name) FROM t ORDER BY name COLLATE NATSORT",
                                          {}, [](const Row& row) { return row.text(0); });
    ASSERT_TRUE(names) << names.error().message;
    auto hex = [](std::string s) {
        static const char* digits = "0123456789ABCDEF";
        std::string out;
        for (unsigned char ch : s) {
            out += digits[ch >> 4];
            out += digits[ch & 15];
        }
        return out;
    };
    auto by_key = db->reader.lock()->query("SELECT hex(name) FROM t ORDER BY natsort_key(name)", {},
                                           [](const Row& row) { return row.text(0); });
    ASSERT_TRUE(by_key) << by_key.error().message;
    EXPECT_EQ(*by_key, *names);
    // The invalid byte reads as U+FFFD, which sorts after the digits.
    EXPECT_EQ(*names, (std::vector<std::string>{hex("Clap"), hex("clap"), hex("kick 1"),
                                                hex("kick 02"), hex("kick 2"), hex("kick 10"),
                                                hex("Kick 11"), hex("kick \xFF")}));
}

}  // namespace
}  // namespace vesk::db
