#pragma once

// The shape of the library file and what opening it does: the sources and samples
// tables, the schema text of everything else (every statement IF NOT EXISTS), the
// columns later versions added, and the data changes
// that run once per schema version (clearing stale tempos, raising analysis
// versions whose results are still current, filling the sort keys, moving the
// large values out of the sample rows).

#include <string_view>

#include "base/result.hpp"

namespace vesk::db {

class Connection;

extern const std::string_view kSchemaText;

// Indexes that only speed up the list queries (counts, the default order, the
// sort by name and the columns text searches read of each hit); they change no
// result. The library's totals and the search for rows waiting for analysis read
// every row: from the narrow rows of samples_stats they read a tenth of the pages
// the sample table has, which is what a start with the file not yet in memory
// waits for. The name orders use the stored sort keys
// (`natsort_key` of dir and name, kept by triggers), plain blobs any tool can read.
extern const std::string_view kQueryIndexes;
extern const std::string_view kSortKeyTriggers;

struct AddedColumn {
    std::string_view name;
    std::string_view type;
};

// In the order they are added.
extern const AddedColumn kAddedSampleColumns[10];
extern const AddedColumn kAddedSourceColumn;

// The analysis versions current results carry.
inline constexpr int kAudioAnalysisVersion = 10;
inline constexpr int kMidiAnalysisVersion = 1;
inline constexpr int kFailedAudioAnalysisVersion = 3;

// The file's user_version once every data change below has run on it.
inline constexpr int kSchemaVersion = 4;

// In one immediate transaction, with the foreign keys off for its run: makes the
// tables, adds missing columns and the sort-key triggers, runs the data changes the
// file's user_version has not seen yet (the tempo and analysis-version statements,
// the sort keys, then the move of the waveforms, features and rolls to their own
// tables), makes the query indexes and raises user_version.
base::Result<void> apply_schema(Connection& writer);

base::Result<void> add_missing_columns(Connection& writer);
base::Result<void> run_open_statements(Connection& writer);

}  // namespace vesk::db
