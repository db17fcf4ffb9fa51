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

// Refuses a search text of more than kMaxSearchWords words (as prepare_query splits
// it) with "The search has too many words: use at most 64."; counts no further.
base::Result<void> check_search_words(std::string_view text);

// Applies the field words of `filters.text` to a copy of the filters and turns the
// plain words into FTS5 expressions. Never fails: unusable field words are plain words.
PreparedQuery prepare_query(const records::Filters& filters);

// One plain word as an FTS5 term: its letter-and-digit pieces, cut again between letters
// and digits as names are cut for the index, lower-cased, each a quoted prefix term
// ("hi-hat" gives (("hi"* AND "hat"*) OR "hihat"*), "124bpm" (("124"* AND "bpm"*) OR
// "124bpm"*)); none when the word has no such piece.
std::optional<std::string> fts_word_term(std::string_view word);

// "500ms" 0.5, "2m" 120, "1.5s" and "1.5" 1.5 (seconds); none otherwise.
std::optional<double> parse_duration_text(std::string_view text);

}  // namespace vesk::db
