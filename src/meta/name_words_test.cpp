/*
 * Pins the cutting rules as tables of input and exact output, order and duplicates included.
 * Tokens, words and joined pairs are tested separately, so a failure points to the stage that
 * changed.
 */
#include "meta/name_words.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::meta {
namespace {

using Words = std::vector<std::string>;

TEST(SplitNameTokensTest, CutsAtSeparatorsAndLetterDigitBoundaries) {
    // The near misses matter most: "808s" has three digits before the s and stays, "80s" has two
    // and is cut. "Bass808" starts with a chord letter but has four letters, so it is cut.
    const std::pair<std::string, Words> cases[] = {
        {"Kick_01-Hard.wav", {"Kick", "01", "Hard", "wav"}},
        {"F#m", {"F#m"}},
        {"D#5", {"D#5"}},
        {"Bass808", {"Bass", "808"}},
        {"808s", {"808s"}},
        {"80s", {"80", "s"}},
        {"120bpm", {"120", "bpm"}},
        {"Em120", {"Em120"}},
        {"C120", {"C", "120"}},
        {"Am7 Ab9 F#m7", {"Am7", "Ab9", "F#m7"}},
        {"A1", {"A", "1"}},
        {"a  --  b", {"a", "b"}},
        {"E\u266Dm B\u266F", {"E\u266Dm", "B\u266F"}},
        {"", {}},
        {" _-. ", {}},
        // Unicode: accents and CJK are letters; full-width digits are number characters
        // but not digits, so they form no boundary with letters.
        {"Café_Crème", {"Café", "Crème"}},
        {"ドラム ループ120", {"ドラム", "ループ", "120"}},
        {"Kick１２０", {"Kick１２０"}},
        {"Pad²Ⅻ", {"Pad²Ⅻ"}},
        // Invalid UTF-8 reads as U+FFFD, a separator.
        {"Kick\xff"
         "Snare\xc3",
         {"Kick", "Snare"}},
    };
    for (const auto& [text, tokens] : cases) {
        EXPECT_EQ(split_name_tokens(text), tokens) << text;
    }
}

TEST(SplitNameWordsTest, LowerCaseWordsAndCamelCaseParts) {
    // "F#m" loses its accidental, and "#" has nothing left to form a word. Parts follow the whole
    // word only when there are at least two.
    const std::pair<std::string, Words> cases[] = {
        {"Kick_01-Hard.wav", {"kick", "01", "hard", "wav"}},
        {"BigRoomKick", {"bigroomkick", "big", "room", "kick"}},
        {"F#m", {"fm"}},
        {"lo fi hi hat", {"lo", "fi", "hi", "hat"}},
        {"HTTPServer", {"httpserver"}},  // upper after upper starts no part
        {"iPhone", {"iphone", "i", "phone"}},
        {"ÉtéKick", {"étékick", "été", "kick"}},
        {"ΒαθύΜπάσο", {"βαθύμπάσο", "βαθύ", "μπάσο"}},
        {"ドラム_Loop", {"ドラム", "loop"}},
        {"kick kick", {"kick", "kick"}},
        {"", {}},
        {"#", {}},
    };
    for (const auto& [text, words] : cases) {
        EXPECT_EQ(split_name_words(text), words) << text;
    }
}

TEST(AddCompoundWordsTest, JoinedPairsFollowTheWords) {
    EXPECT_EQ(add_compound_words({"lo", "fi", "hi", "hat"}),
              (Words{"lo", "fi", "hi", "hat", "lofi", "hihat"}));
    EXPECT_EQ(add_compound_words({"r", "b"}), (Words{"r", "b", "rnb"}));
    // "drum" takes part in two pairs, and both joined forms are appended in the order their first
    // words stand.
    EXPECT_EQ(add_compound_words({"bass", "drum", "n", "bass"}),
              (Words{"bass", "drum", "n", "bass", "bassdrum", "dnb"}));
    // The order within a pair counts.
    EXPECT_EQ(add_compound_words({"fi", "lo"}), (Words{"fi", "lo"}));
    EXPECT_EQ(add_compound_words({}), Words{});
}

}  // namespace
}  // namespace vesk::meta
