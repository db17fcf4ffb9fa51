#pragma once

// Pieces of the word split shared inside the module, so that callers which already hold
// a name's tokens or words do not cut or copy them again.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::meta::detail {

struct Compound {
    std::string_view first;
    std::string_view second;
    std::string_view joined;
};

inline constexpr std::array<Compound, 13> kCompounds = {{
    {"lo", "fi", "lofi"},
    {"hip", "hop", "hiphop"},
    {"boom", "bap", "boombap"},
    {"bass", "drum", "bassdrum"},
    {"hi", "hat", "hihat"},
    {"hi", "hats", "hihats"},
    {"open", "hat", "openhat"},
    {"closed", "hat", "closedhat"},
    {"one", "shot", "oneshot"},
    {"one", "shots", "oneshots"},
    {"r", "b", "rnb"},
    {"drum", "n", "dnb"},
    {"e", "piano", "epiano"},
}};

// The words of split_name_words, from tokens that split_name_tokens gave.
std::vector<std::string> words_of_tokens(const std::vector<std::string>& tokens);

// Calls fn(joined) for every adjacent known pair, in the order add_compound_words appends.
template <class Fn>
void for_each_compound(const std::vector<std::string>& words, Fn&& fn) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        for (const Compound& row : kCompounds)
            if (words[i] == row.first && words[i + 1] == row.second)
                fn(row.joined);
}

// Calls fn(word) for every word of add_compound_words (words), without copying them.
template <class Fn>
void for_each_extended_word(const std::vector<std::string>& words, Fn&& fn) {
    for (const std::string& w : words)
        fn(std::string_view(w));
    for_each_compound(words, fn);
}

}  // namespace vesk::meta::detail
