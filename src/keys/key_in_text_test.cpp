/*
 * Checks find_key_in_text against a table of token lists, most of them about which neighbours let
 * a bare letter count as a key.
 */
#include "keys/key_in_text.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::keys {
namespace {

TEST(FindKeyInTextTest, ContextDecidesBareLetters) {
    struct Case {
        std::vector<std::string> tokens;
        std::optional<Key> key;
    };
    // "Take", "D", "120" shows that a stop word before the letter outweighs a number after it.
    // "Lead", "F#", "Pad" passes with no helpful neighbour because an accidental already makes the
    // key explicit.
    const Case cases[] = {
        {{"Piano", "C"}, Key{kRootNote, 0}},
        {{"C", "Piano"}, std::nullopt},
        {{"Bass", "C", "120"}, Key{kRootNote, 0}},
        {{"Lead", "A", "minor"}, Key{kMinor, 9}},
        {{"Lead", "C", "Maj"}, Key{kMajor, 0}},
        {{"Pad", "Am", "90"}, Key{kMinor, 9}},
        {{"I", "Am"}, std::nullopt},
        {{"Vol", "C"}, std::nullopt},
        {{"Take", "D", "120"}, std::nullopt},
        {{"C"}, std::nullopt},
        {{"Am"}, Key{kMinor, 9}},
        {{"Strings", "Ebm"}, Key{kMinor, 3}},
        {{"Loop", "G", "BPM"}, Key{kRootNote, 7}},
        {{"120", "E", "Loop"}, Key{kRootNote, 4}},
        {{"Lead", "F#", "Pad"}, Key{kRootNote, 6}},
        // The last key-like token wins.
        {{"Am", "to", "Dm"}, Key{kMinor, 2}},
        {{"A", "m"}, std::nullopt},  // a one-byte mode word does not join
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The tokens are joined only for the failure message, so that a failing row can be told
        // from the others.
        std::string joined;
        for (const auto& t : c.tokens)
            joined += t + " ";
        EXPECT_EQ(find_key_in_text(c.tokens), c.key) << joined;
    }
}

}  // namespace
}  // namespace vesk::keys
