#pragma once

// The shape of the library file and what every open does to it: the schema text
// (every statement IF NOT EXISTS), the columns later versions added, and the
// statements that clear stale tempos and raise analysis versions whose results
// are still current.

#include <string_view>

#include "base/result.hpp"

namespace vesk::db {

class Connection;

extern const std::string_view kSchemaText;

// Indexes that only speed up the list queries (counts, the default order and the
// sort by name); they change no result. The two on names use "NATSORT", so the
// file needs that collation registered to change sample rows.
extern const std::string_view kQueryIndexes;

struct AddedColumn {
    std::string_view name;
    std::string_view type;
};

// In the order they are added.
extern const AddedColumn kAddedSampleColumns[10];
extern const AddedColumn kAddedSourceColumn;

// The analysis versions current results carry.
inline constexpr int kAudioAnalysisVersion = 9;
inline constexpr int kMidiAnalysisVersion = 1;
inline constexpr int kFailedAudioAnalysisVersion = 3;

// Runs the schema text, adds missing columns, runs the statements at every open,
// then makes the query indexes.
base::Result<void> apply_schema(Connection& writer);

base::Result<void> add_missing_columns(Connection& writer);
base::Result<void> run_open_statements(Connection& writer);

}  // namespace vesk::db
