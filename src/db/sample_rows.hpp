#pragma once

// Sample rows to Sample records: the one column list every statement that returns
// samples selects, the row reader, reads by id, and the small row readers of the
// list queries.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/stored_codes.hpp"
#include "records/library_lists.hpp"
#include "records/rhythm.hpp"
#include "records/sample.hpp"

namespace vesk::db {

struct Db;

// The 33 columns of the sample select, read from kSampleFrom (the row, its source,
// and its waveform and roll from their own tables).
extern const std::string_view sample_columns;
inline constexpr std::string_view kSampleFrom =
    " FROM samples s JOIN sources src ON src.id = s.source_id"
    " LEFT JOIN sample_waveforms w ON w.sample_id = s.id"
    " LEFT JOIN sample_rolls r ON r.sample_id = s.id";

base::Result<records::Sample> read_sample_row(const Row& row);
inline base::Result<records::Sample> read_sample_rows(const Row& row) {
    return read_sample_row(row);
}

// The first non-empty "/"-separated segment of a stored folder, if any.
std::optional<std::string> first_dir_segment(std::string_view dir);

// A stored beat-grid text; text that doesn't read gives none, never an error.
std::optional<records::Rhythm> read_rhythm_column(const std::optional<std::string>& text);

// On the reader: the sample of that id (hidden and offline sources included), or none.
base::Result<std::optional<records::Sample>> sample_by_id(Db& db, std::int64_t id);

// On the reader, 500 ids per statement: the samples in the order of `ids`, without
// ids that have no row and without repeats.
base::Result<std::vector<records::Sample>> samples_by_ids(Db& db,
                                                          std::span<const std::int64_t> ids);

// What the user set or cleared; scans and analysis never overwrite either.
enum class Override { none, set, cleared };
struct UserOverrides {
    Override tempo = Override::none;
    double bpm = 0.0;  // when tempo is set
    Override key_state = Override::none;
    Key key{};  // when key_state is set
    friend bool operator==(const UserOverrides&, const UserOverrides&) = default;
};

// Reads user_bpm at `index`, user_key_pc at index + 1 and user_key_mode at index + 2.
base::Result<UserOverrides> read_user_overrides(const Row& row, int index);

// Row readers of the list queries.
base::Result<records::Collection> read_collection_row(const Row& row);  // id, name, color, count
base::Result<records::Source> read_source_row(const Row& row);  // id, path, name, online, count
base::Result<std::string> read_text_column(const Row& row);
base::Result<std::int64_t> read_id_column(const Row& row);

}  // namespace vesk::db
