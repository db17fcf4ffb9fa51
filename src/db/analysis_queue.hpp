#pragma once

// The database side of the analysis loop: which samples wait for analysis, one job
// read again when a worker takes it, and the batches of results the writer thread
// stores. The user's own tempo, key and tags always win over what analysis found.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/sql_value.hpp"
#include "meta/resolved_metadata.hpp"
#include "records/rhythm.hpp"

namespace vesk::db {

struct Db;

// A sample waits while it was never analysed, or its stored version is below the
// threshold for its status and kind. Parameters ?2 = 9, ?3 = 3, ?4 = 1.
extern const std::string_view pending_predicate;

struct AnalysisJob {
    std::int64_t id = 0;
    std::string path;
    std::string dir;
    std::string name;
    std::string ext;
    std::string source_name;
    bool reanalysis = false;  // the row was analysed before (status 1)
    // The file as the row knew it when the job was read; a result is stored only
    // while the row still says so.
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    friend bool operator==(const AnalysisJob&, const AnalysisJob&) = default;
};

// id, path, dir, name, ext, source name, status, size, mtime.
base::Result<AnalysisJob> read_job_row(const Row& row);

// On the reader; online sources only (hidden ones included), never-analysed first,
// then re-analyses, then failure retries, each in id order.
base::Result<std::vector<AnalysisJob>> pending_analysis_jobs(Db& db,
                                                             std::optional<std::int64_t> source_id);
base::Result<std::optional<AnalysisJob>> analysis_job_row(Db& db, std::int64_t id);

std::optional<std::string> rhythm_json_text(const records::Rhythm& rhythm);

// What the library stores of one audio file's analysis.
struct AudioValues {
    double duration_s = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::optional<std::uint16_t> bit_depth;
    std::optional<double> peak_db;
    std::optional<double> loudness_lufs;
    Blob peaks;                                  // the waveform bytes
    std::optional<std::vector<float>> features;  // the 61-value feature vector
};

struct MidiValues {
    Blob roll;             // the packed note roll
    double duration = 0;   // seconds at the file's own tempo
    double beats = 0;      // length in beats
    double bar_beats = 0;  // beats per bar
};

struct AnalysisFailed {
    std::string message;  // not stored
};

struct AnalysisOutcome {
    meta::ResolvedMetadata metadata;  // tempo, beat grid, key and kind decided
    std::variant<AudioValues, MidiValues, AnalysisFailed> result;
    std::string index_text;  // fts_text of the job's names and of metadata
    std::string path;        // the job's path
    std::int64_t id = 0;
    std::int64_t size = 0;  // the job's size and mtime
    std::int64_t mtime = 0;
};

// One transaction on the writer. Returns the ids handed back to be analysed again,
// with nothing written for them: every outcome whose row's size or modification time
// changed while the file was analysed (the result of the old content is not kept),
// and a failure whose row got another path. A result whose row only moved is stored,
// its index text made from the row's current names. Outcomes of deleted samples are
// dropped. Raises the generation after the commit.
base::Result<std::vector<std::int64_t>> store_analysis(Db& db,
                                                       std::span<const AnalysisOutcome> outcomes);

}  // namespace vesk::db
