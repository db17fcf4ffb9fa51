#pragma once

// The search box's small language: plain words are full-text prefix searches, a
// leading "-" excludes, and key:value words (is/type, bpm/tempo, len/dur/length/
// duration, key, cat/category, tag, sub, ext/format) set filters instead.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/filter_clauses.hpp"
#include "records/filters.hpp"

namespace vesk::db {

// The most words a search text may hold. Each is a full-text term or a filter, and a
// few dozen narrow any library; hundreds of thousands would hold a reader for minutes.
inline constexpr std::size_t kMaxSearchWords = 64;

// The most characters a search text may hold, and the most distinct letter-and-digit
// pieces its plain words may make (each piece is a prefix term the full-text index
// looks up on its own, a one-letter one over a large part of the index). One word
// `k1k1…` is cut into as many pieces as it has letters.
inline constexpr std::size_t kMaxSearchCharacters = 512;
inline constexpr std::size_t kMaxSearchPieces = 64;

// Refuses a search text of more than kMaxSearchWords words (as prepare_query splits
// it) with "The search has too many words: use at most 64.", one of more than
// kMaxSearchCharacters characters with "The search is too long: use at most 512
// characters." and one whose plain words make more than kMaxSearchPieces distinct
// pieces with "The search has too many word parts: use at most 64."; counts no
// further than each bound. Every query of the library's text checks its text so.
base::Result<void> check_search_text(std::string_view text);

// Applies the field words of `filters.text` to a copy of the filters and turns the
// plain words into FTS5 expressions, each term once however often it comes. Never
// fails: unusable field words are plain words.
PreparedQuery prepare_query(const records::Filters& filters);

// One plain word as an FTS5 term: its letter-and-digit pieces, cut again between letters
// and digits as names are cut for the index, lower-cased, each a quoted prefix term
// ("hi-hat" gives (("hi"* AND "hat"*) OR "hihat"*), "124bpm" (("124"* AND "bpm"*) OR
// "124bpm"*)); none when the word has no such piece. A piece is looked up once however
// often it comes ("kk-kk" gives "kk"*: all of its pieces alike, the joined form finds
// nothing more).
std::optional<std::string> fts_word_term(std::string_view word);

// "500ms" 0.5, "2m" 120, "1.5s" and "1.5" 1.5 (seconds); none otherwise.
std::optional<double> parse_duration_text(std::string_view text);

}  // namespace vesk::db
