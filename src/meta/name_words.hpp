#pragma once

// Cutting names into pieces: everything read from a file name or a folder name starts
// here. Texts are UTF-8; bytes that are not valid UTF-8 read as U+FFFD (a separator).

#include <string>
#include <string_view>
#include <vector>

namespace vesk::meta {

// Tokens keep their case and the accidentals "#", U+266D and U+266F. Cuts at every
// character that is not a letter, number character or accidental, and between letters
// and ASCII digits (except "808s"-like endings and chord names such as "Am7").
std::vector<std::string> split_name_tokens(std::string_view text);

// Lower-case words: each token without its accidentals, followed by its camel-case parts
// when it has two or more ("BigRoomKick" gives bigroomkick, big, room, kick). Duplicates,
// single letters and numbers stay. Known pairs are not joined here: see add_compound_words.
std::vector<std::string> split_name_words(std::string_view text);

// Copies of the words, followed by the joined form of every adjacent known pair
// (lo fi -> lofi, hi hat -> hihat, r b -> rnb, ...), in the order found.
std::vector<std::string> add_compound_words(const std::vector<std::string>& words);

}  // namespace vesk::meta
