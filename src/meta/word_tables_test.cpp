/*
 * Checks the word lookups with tables of input words and expected results, and pins the order,
 * names and keyword total of the category table.
 */
#include "meta/word_tables.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::meta {
namespace {

using Words = std::vector<std::string>;

// Both orders of hit and loop appear, so a result that depended on the last word would fail.
TEST(KindFromWordsTest, LoopWordWinsOverOneShotWords) {
    const std::pair<Words, std::uint8_t> cases[] = {
        {{"hit", "loop"}, 1}, {{"loop", "hit"}, 1}, {{"shot", "one"}, 0}, {{"one", "shot"}, 0},
        {{"oneshots"}, 0},    {{"lp"}, 1},          {{"kick"}, 255},      {{}, 255},
        {{"Loop"}, 255},  // exact, lower-case
    };
    for (const auto& [words, kind] : cases) {
        EXPECT_EQ(kind_from_words(words), kind) << words.size();
    }
}

// The glitchy case yields no category because that word is in the tag table and not among the
// keywords.
TEST(CategoryFromWordsTest, TableOrderIsThePriority) {
    const std::pair<Words, std::optional<std::string>> cases[] = {
        {{"kick", "snare", "clap"}, "Kick"},
        {{"clap", "kick"}, "Kick"},
        {{"chords", "piano"}, "Keys"},
        {{"chords"}, "Synth"},
        {{"808", "kick"}, "Kick"},
        {{"808"}, "Bass"},
        {{"glitch"}, "FX"},
        {{"glitchy"}, std::nullopt},
        {{"bass", "drum"}, "Kick"},  // through the compound bassdrum
        {{"e", "piano"}, "Keys"},
        {{"arp"}, "Synth"},
        {{}, std::nullopt},
    };
    for (const auto& [words, category] : cases) {
        // The empty case has no first word, so the message falls back to an empty string.
        EXPECT_EQ(category_from_words(words), category) << (words.empty() ? "" : words[0]);
    }
}

// In the last case garage comes before rnb: the joined word is visited after the words of the name
// itself.
TEST(TagsFromWordsTest, FirstAppearanceWithoutDuplicates) {
    const std::pair<Words, Words> cases[] = {
        {{"jazzy", "jazz"}, {"jazz"}},
        {{"dist", "distorted"}, {"distorted"}},
        {{"lo", "fi"}, {"lofi"}},
        {{"hip", "hop"}, {"hiphop"}},
        {{"808"}, {"808"}},
        {{"glitch"}, {}},
        {{"glitchy"}, {"glitch"}},
        {{"dark", "analogue", "vinyl", "analog"}, {"dark", "analog", "vinyl"}},
        {{"r", "b", "ukg"}, {"garage", "rnb"}},
    };
    for (const auto& [words, tags] : cases) {
        EXPECT_EQ(tags_from_words(words), tags) << words[0];
    }
}

// Adding or removing a keyword changes the total below, and a new category needs its name at the
// same position here.
TEST(CategoryTableTest, EighteenNamedCategoriesWithDistinctKeywords) {
    const auto table = category_table();
    ASSERT_EQ(table.size(), 18u);
    const char* names[] = {"Kick",  "Snare",  "Clap",   "Hat",   "Perc",  "Vocal",
                           "Bass",  "Guitar", "Keys",   "Synth", "Pad",   "Strings",
                           "Brass", "Melody", "Chords", "Arp",   "Drums", "FX"};
    std::set<std::string_view> keywords;
    std::size_t count = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, names[i]);
        for (auto word : table[i].keywords) {
            keywords.insert(word);
            ++count;
        }
    }
    EXPECT_TRUE(table[14].keywords.empty());
    EXPECT_TRUE(table[15].keywords.empty());
    // The set drops repeats, so equal numbers mean that no word occurs twice, within a category or
    // across two.
    EXPECT_EQ(count, keywords.size());  // no keyword in two categories
    EXPECT_EQ(count, 213u);
}

}  // namespace
}  // namespace vesk::meta
