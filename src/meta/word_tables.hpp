#pragma once

// What lower-case name words claim about a sample: loop or one-shot, one of 18
// categories, descriptive tags. The category table is also the vocabulary of the
// library's category filter, facets and search words.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::meta {

inline constexpr std::uint8_t kKindHintNone = 255;

struct Category {
    std::string_view name;
    std::span<const std::string_view> keywords;  // lower-case words
};

// The 18 categories in priority order: Kick, Snare, Clap, Hat, Perc, Vocal, Bass, Guitar,
// Keys, Synth, Pad, Strings, Brass, Melody, Chords, Arp, Drums, FX. Chords and Arp have
// no keywords.
std::span<const Category> category_table();

// 1 loop (a loop word anywhere wins), 0 one-shot, 255 no hint. Words are extended with
// add_compound_words before matching, as for the two functions below.
std::uint8_t kind_from_words(const std::vector<std::string>& words);

// The first category in table order that has any of the words as a keyword.
std::optional<std::string> category_from_words(const std::vector<std::string>& words);

// Tags in order of first appearance, no duplicates ("jazzy" and "jazz" give jazz).
std::vector<std::string> tags_from_words(const std::vector<std::string>& words);

}  // namespace vesk::meta
