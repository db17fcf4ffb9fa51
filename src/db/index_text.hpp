#pragma once

// The one text per sample in the full-text table samples_fts (rowid = sample id):
// the words of its names, folders and source, its category, automatic tags, kind
// words, key name and Camelot code and its extension, then the user's tags after
// the marker " |user| ". Only this file composes the words, so the search box finds
// the same sample whichever write produced its row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/stored_codes.hpp"
#include "meta/resolved_metadata.hpp"

namespace vesk::db {

class Connection;

// The index text without user tags. A `key_mode` of 255 means no key.
std::string fts_text(std::string_view source_name, std::string_view dir, std::string_view name,
                     std::string_view ext, const meta::ResolvedMetadata& metadata);

// The same words from stored values: the kind code (1 loop, 2 MIDI, else one-shot)
// and an optional key.
std::string fts_text_from_values(std::string_view source_name, std::string_view dir,
                                 std::string_view name, std::string_view ext,
                                 const std::optional<std::string>& category,
                                 const std::vector<std::string>& auto_tags, std::int64_t kind,
                                 std::optional<Key> key);

// Inside the caller's transaction on the writer: reads the row back and rewrites its
// full-text row; a missing row is nothing to do.
base::Result<void> rebuild_fts_row(Connection& writer, std::int64_t id);

// The non-empty "/"-separated segments of a stored folder text, outermost first.
std::vector<std::string> dir_segments(std::string_view dir);

}  // namespace vesk::db
