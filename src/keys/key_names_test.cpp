/*
 * Pins down the three parsers of key text with tables of inputs and expected results. The same
 * spelling can differ between them: "am" is A minor for parse_key_text, which retries in upper
 * case, but nothing for parse_key_name.
 */
#include "keys/key_names.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vesk::keys {
namespace {

struct TextCase {
    std::string text;
    std::optional<Key> key;
};

TEST(ParseKeyTextTest, ReadsCamelotCodesAndNoteNames) {
    // The Camelot rows test both sides of the range with 0, 1, 12 and 13, and the long digit run
    // must be refused without overflowing. "Cb" and "B#" cross the octave edge and wrap to 11 and
    // 0. "C major" fails because the space stays in front of the mode word.
    const TextCase cases[] = {
        {"8A", Key{kMinor, 9}},
        {"8b", Key{kMajor, 0}},
        {"12B", Key{kMajor, 4}},
        {"1A", Key{kMinor, 8}},
        {"+5A", Key{kMinor, 0}},
        {"13A", std::nullopt},
        {"0B", std::nullopt},
        {"-3A", std::nullopt},
        {"F#m", Key{kMinor, 6}},
        {"Bb", Key{kMajor, 10}},
        {"Cb", Key{kMajor, 11}},
        {"B#", Key{kMajor, 0}},
        {"C", Key{kMajor, 0}},
        {"am", Key{kMinor, 9}},
        {"M", std::nullopt},
        {"  Am  ", Key{kMinor, 9}},
        {"\u3000Dm\t", Key{kMinor, 2}},
        {"C major", std::nullopt},
        {"", std::nullopt},
        {"A", Key{kMajor, 9}},
        {"Gmaj7", Key{kMajor, 7}},
        {"Dmoll", Key{kMinor, 2}},
        {"Hdur", std::nullopt},
        {"99999999999999999999A", std::nullopt},
        {"\xff\xfe", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_key_text(c.text), c.key) << c.text;
    }
}

TEST(ParseKeyNameTest, AccidentalsModesAndOrdinaryWords) {
    struct Case {
        std::string text;
        std::optional<KeyName> name;
    };
    // "Cb" keeps its raw offset of -1 here, since wrapping is left to the callers. "CSharp" is
    // refused because the accidental word is matched in lower case only.
    const Case cases[] = {
        {"E\u266Dm", KeyName{3, kMinorWord, true}},
        {"F\u266F", KeyName{6, kNoModeWord, true}},
        {"Csharp", KeyName{1, kNoModeWord, true}},
        {"Bflat", KeyName{10, kNoModeWord, true}},
        {"CSharp", std::nullopt},
        {"C7", std::nullopt},
        {"Am7", KeyName{9, kMinorWord, true}},
        {"Abmaj", KeyName{8, kMajorWord, true}},
        {"Cbass", std::nullopt},
        {"C", KeyName{0, kNoModeWord, false}},
        {"Cb", KeyName{-1, kNoModeWord, true}},
        {"am", std::nullopt},
        {"c", std::nullopt},
        {"amin", KeyName{9, kMinorWord, true}},
        {"eb", KeyName{3, kNoModeWord, true}},
        {"Em120", KeyName{4, kMinorWord, true}},
        {"", std::nullopt},
        {"H", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_key_name(c.text);
        // The assertion ends the test on a mismatch, so the block below can read both optionals
        // once got holds a value.
        ASSERT_EQ(got.has_value(), c.name.has_value()) << c.text;
        // KeyName has no equality operator, so its fields are compared one by one.
        if (got) {
            EXPECT_EQ(got->offset, c.name->offset) << c.text;
            EXPECT_EQ(got->mode_code, c.name->mode_code) << c.text;
            EXPECT_EQ(got->explicit_key, c.name->explicit_key) << c.text;
        }
    }
}

TEST(ModeFromSuffixTest, Table) {
    // The codes are written as plain numbers, which also fixes the values of the mode word
    // constants.
    const std::pair<std::string, std::uint8_t> cases[] = {
        {"", 0},   {"m", 1},   {"M", 255},   {"m7", 1},    {"min9", 1}, {"maj7", 2},
        {"M7", 1}, {"7", 255}, {"MINOR", 1}, {"dur", 2},   {"moll", 1}, {"x", 255},
        {"mi", 1}, {"ma", 2},  {"major", 2}, {"mjr", 255},
    };
    for (const auto& [text, code] : cases) {
        EXPECT_EQ(mode_from_suffix(text), code) << text;
    }
}

}  // namespace
}  // namespace vesk::keys
