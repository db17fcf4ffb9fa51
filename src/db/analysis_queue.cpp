/*
 * Picks the samples that wait for analysis and writes back what the analysis found. A job carries
 * the path, size and modification time its row had when read; the outcome brings them back, and
 * store_analysis compares them with the row as it is now to store, drop or hand back the result.
 * Reads go through the background lock of the reader, and a whole batch of results through one
 * transaction on the writer. The version constants link both halves: they are the thresholds of
 * the pending query and the stamps written with each stored result.
 */
#include "db/analysis_queue.hpp"

#include "db/index_text.hpp"
#include "db/large_values.hpp"
#include "db/library_db.hpp"
#include "db/metadata_values.hpp"
#include "db/sample_rows.hpp"
#include "db/scanned_files.hpp"
#include "db/schema.hpp"
#include "db/tag_list.hpp"
#include "midi/midi_path.hpp"
#include "records/feature_blob.hpp"

namespace vesk::db {

// Status 0 is never analysed, 1 analysed, 2 failed. Kind 2 has one threshold for both later
// states, while other kinds have one for results and one for failures: with ?3 = 3, a failure
// stored at version 2 is tried again and one at version 3 is not. The outer parentheses are needed
// because callers append further conditions with AND, which binds tighter than OR.
const std::string_view pending_predicate =
    "(s.status = 0 OR (s.kind != 2 AND s.status = 1 AND s.analysis_version < ?2) OR (s.kind != 2 "
    "AND s.status = 2 AND s.analysis_version < ?3) OR (s.kind = 2 AND s.status IN (1, 2) AND "
    "s.analysis_version < ?4))";

namespace {

// Ends in WHERE so that each caller adds its own condition. read_job_row takes the columns by
// position, so a change to the list or its order has to be made there too.
constexpr std::string_view kJobSelect =
    "SELECT s.id, s.path, s.dir, s.name, s.ext, src.name, s.status, s.size, s.mtime FROM samples "
    "s JOIN sources src ON src.id = s.source_id WHERE ";

// The placeholders are filled by position from result_values; the two orders must change together.
// The user's own tempo, key and tags are not among the columns, and neither are path, size and
// mtime.
constexpr std::string_view kResultUpdate =
    "UPDATE samples SET duration = ?, sample_rate = ?, channels = ?, bit_depth = ?, bpm = ?, "
    "bpm_source = ?, key_pc = ?, key_mode = ?, key_source = ?, kind = ?, category = ?, auto_tags "
    "= ?, peak_db = ?, loudness = ?, beats = ?, bar_beats = ?, rhythm = ?, analysis_version = ?, "
    "status = 1 WHERE id = ?";
// Leaves every other column alone, so a sample whose re-analysis fails keeps the values of its
// earlier result.
constexpr std::string_view kFailureUpdate =
    "UPDATE samples SET status = 2, analysis_version = ? WHERE id = ?";
// Read by position in read_stored_row: the three override columns start at 1, and path, size and
// mtime, in that order, at 8.
constexpr std::string_view kRowRead =
    "SELECT s.user_tags, s.user_bpm, s.user_key_pc, s.user_key_mode, src.name, s.dir, s.name, "
    "s.ext, s.path, s.size, s.mtime FROM samples s JOIN sources src ON src.id = s.source_id "
    "WHERE s.id = ?";
constexpr std::string_view kPathRead = "SELECT path, size, mtime FROM samples WHERE id = ?";

// The values for ?1 to ?4, in that order. The query over all sources does not mention ?1, but
// SQLite counts parameters up to the highest number, so the first slot must still be filled, here
// with null, to keep the versions in their places.
std::vector<SqlValue> pending_values(std::optional<std::int64_t> source_id) {
    std::vector<SqlValue> values;
    values.reserve(4);
    if (source_id)
        values.emplace_back(*source_id);
    else
        values.emplace_back(SqlNull{});
    values.emplace_back(std::int64_t{kAudioAnalysisVersion});
    values.emplace_back(std::int64_t{kFailedAudioAnalysisVersion});
    values.emplace_back(std::int64_t{kMidiAnalysisVersion});
    return values;
}

struct RowFile {
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

// The index is that of the path column; size and mtime must follow it directly. kPathRead has them
// at 0, kRowRead at 8.
base::Result<RowFile> read_row_file(const Row& row, int index) {
    RowFile f;
    VESK_TRY_ASSIGN(f.path, row.text(index));
    VESK_TRY_ASSIGN(f.size, row.integer(index + 1));
    VESK_TRY_ASSIGN(f.mtime, row.integer(index + 2));
    return f;
}

// The row as it is when the result is stored, which may differ from what the job was read with:
// the user may have edited it or the file may have moved.
struct StoredRow {
    std::string user_tags;
    UserOverrides overrides;
    std::string source_name, dir, name, ext;
    RowFile file;
};

base::Result<StoredRow> read_stored_row(const Row& row) {
    StoredRow r;
    VESK_TRY_ASSIGN(r.user_tags, row.text(0));
    VESK_TRY_ASSIGN(r.overrides, read_user_overrides(row, 1));
    VESK_TRY_ASSIGN(r.source_name, row.text(4));
    VESK_TRY_ASSIGN(r.dir, row.text(5));
    VESK_TRY_ASSIGN(r.name, row.text(6));
    VESK_TRY_ASSIGN(r.ext, row.text(7));
    VESK_TRY_ASSIGN(r.file, read_row_file(row, 8));
    return r;
}

// The path is left out on purpose: a file that was only moved has the same content, and its result
// still holds.
bool same_content(const RowFile& row, const AnalysisOutcome& outcome) {
    return row.size == outcome.size && row.mtime == outcome.mtime;
}

// The waveform and features of an audio result, the roll of a MIDI one.
LargeValues large_values(const AnalysisOutcome& outcome) {
    LargeValues values;
    if (const auto* audio = std::get_if<AudioValues>(&outcome.result)) {
        values.peaks = audio->peaks;
        if (audio->features)
            values.features = records::encode_feature_blob(*audio->features);
    } else if (const auto* midi = std::get_if<MidiValues>(&outcome.result)) {
        values.roll = midi->roll;
    }
    return values;
}

// The 19 values of the result update, in parameter order.
std::vector<SqlValue> result_values(const AnalysisOutcome& outcome,
                                    const meta::ResolvedMetadata& m) {
    // The outcome must hold audio or MIDI values. Anything that is not audio is taken as MIDI and
    // dereferenced below, so store_analysis deals with failures before it gets here.
    std::vector<SqlValue> v;
    v.reserve(19);
    const auto* audio = std::get_if<AudioValues>(&outcome.result);
    const auto* midi = std::get_if<MidiValues>(&outcome.result);
    const SqlValue null = SqlNull{};
    if (audio) {
        v.push_back(sql_real(audio->duration_s));
        v.push_back(sql_int(audio->sample_rate));
        v.push_back(sql_int(audio->channels));
        v.push_back(sql_optional(audio->bit_depth));
    } else {
        // A MIDI length follows the tempo in the metadata, which already includes the user's
        // override: 16 beats at 120 are 8 seconds, at 100 they are 9.6. With no tempo, or one of
        // 0, the duration at the file's own tempo is used, which also avoids a division by zero.
        const bool tempo = m.bpm && *m.bpm > 0.0;
        v.push_back(sql_real(tempo ? midi->beats * 60.0 / *m.bpm : midi->duration));
        v.insert(v.end(), {null, null, null});
    }
    v.push_back(sql_optional(m.bpm));
    v.push_back(sql_int(m.bpm_source));
    v.push_back(detail::key_pc_value(m));
    v.push_back(detail::key_mode_value(m));
    v.push_back(sql_int(m.key_source));
    v.push_back(sql_int(audio ? m.kind : meta::kKindMidi));
    v.push_back(sql_optional(m.category));
    v.push_back(sql_text(tag_list_text(m.auto_tags)));
    if (audio) {
        v.push_back(sql_optional(audio->peak_db));
        v.push_back(sql_optional(audio->loudness_lufs));
        // Beats and bar length belong to MIDI. Writing null instead of skipping them keeps the
        // values in step with the placeholders and clears whatever the row held before.
        v.insert(v.end(), {null, null});
        std::optional<std::string> rhythm;
        if (m.rhythm)
            rhythm = rhythm_json_text(*m.rhythm);
        v.push_back(sql_optional(rhythm));
        // The same constant is the threshold in pending_values, so a row just stored is no longer
        // below it and leaves the queue until the constant is raised.
        v.push_back(sql_int(kAudioAnalysisVersion));
    } else {
        v.insert(v.end(), {null, null});
        v.push_back(sql_real(midi->beats));
        v.push_back(sql_real(midi->bar_beats));
        v.push_back(null);
        v.push_back(sql_int(kMidiAnalysisVersion));
    }
    v.push_back(sql_int(outcome.id));
    return v;
}

}  // namespace

base::Result<AnalysisJob> read_job_row(const Row& row) {
    AnalysisJob job;
    VESK_TRY_ASSIGN(job.id, row.integer(0));
    VESK_TRY_ASSIGN(job.path, row.text(1));
    VESK_TRY_ASSIGN(job.dir, row.text(2));
    VESK_TRY_ASSIGN(job.name, row.text(3));
    VESK_TRY_ASSIGN(job.ext, row.text(4));
    VESK_TRY_ASSIGN(job.source_name, row.text(5));
    VESK_TRY_ASSIGN(const std::int64_t status, row.integer(6));
    // True for status 1 alone; a retry of a failed sample is not marked as a re-analysis.
    job.reanalysis = status == kStatusAnalysed;
    VESK_TRY_ASSIGN(job.size, row.integer(7));
    VESK_TRY_ASSIGN(job.mtime, row.integer(8));
    return job;
}

base::Result<std::vector<AnalysisJob>> pending_analysis_jobs(
    Db& db, std::optional<std::int64_t> source_id) {
    // The predicate reads only columns of samples_stats: one source's rows come from its
    // range of that index, all sources' from a pass over it, and only the rows found
    // are read from the table (the start-up's scans ask after every source).
    std::string sql(kJobSelect);
    if (source_id) {
        sql += pending_predicate;
        sql += " AND src.online = 1 AND s.source_id = ?1";
    } else {
        // The inner query uses the alias s again, so the same predicate text fits both forms. The
        // test for an online source stays outside, since it needs the joined table.
        sql += "s.id IN (SELECT s.id FROM samples s WHERE ";
        sql += pending_predicate;
        sql += ") AND src.online = 1";
    }
    sql += " ORDER BY s.status, s.id";
    // The lock is held until the query has read its last row.
    auto r = db.reader.lock_background();
    return r->query(sql, pending_values(source_id), read_job_row);
}

// Finds the row by id alone, without testing the predicate or whether the source is online, so a
// row that no longer waits is returned as well.
base::Result<std::optional<AnalysisJob>> analysis_job_row(Db& db, std::int64_t id) {
    std::string sql(kJobSelect);
    sql += "s.id = ?";
    auto r = db.reader.lock_background();
    return r->query_optional(sql, std::vector<SqlValue>{sql_int(id)}, read_job_row);
}

std::optional<std::string> rhythm_json_text(const records::Rhythm& rhythm) {
    return records::serialize_rhythm(rhythm);
}

base::Result<std::vector<std::int64_t>> store_analysis(Db& db,
                                                       std::span<const AnalysisOutcome> outcomes) {
    auto w = db.writer.lock();
    // The statements are prepared once and reused for every outcome of the batch. An error from
    // any step leaves the function at once and becomes the result for the whole batch.
    auto handed_back = run_transaction(*w, [&]() -> base::Result<std::vector<std::int64_t>> {
        VESK_TRY_ASSIGN(Statement result_update, w->prepare(kResultUpdate));
        VESK_TRY_ASSIGN(Statement failure_update, w->prepare(kFailureUpdate));
        VESK_TRY_ASSIGN(Statement delete_fts,
                        w->prepare("DELETE FROM samples_fts WHERE rowid = ?"));
        VESK_TRY_ASSIGN(Statement insert_fts,
                        w->prepare("INSERT INTO samples_fts(rowid, text) VALUES(?, ?)"));
        VESK_TRY_ASSIGN(Statement row_read, w->prepare(kRowRead));
        VESK_TRY_ASSIGN(Statement path_read, w->prepare(kPathRead));
        std::vector<std::int64_t> back;
        for (const AnalysisOutcome& outcome : outcomes) {
            const std::vector<SqlValue> id_value{sql_int(outcome.id)};
            if (std::holds_alternative<AnalysisFailed>(outcome.result)) {
                VESK_TRY_ASSIGN(const auto file,
                                path_read.query_optional(id_value, [](const Row& row) {
                                    return read_row_file(row, 0);
                                }));
                // A failure is held to a stricter test than a result, because the file may have
                // failed to open just because it was moved away. With no row left the condition is
                // false, and the update below then matches nothing.
                if (file && (file->path != outcome.path || !same_content(*file, outcome))) {
                    back.push_back(outcome.id);
                    continue;
                }
                // Stamping the version keeps a broken file from being analysed again at every
                // pass: an audio row at kFailedAudioAnalysisVersion waits again only once that
                // constant is raised.
                const std::int64_t version = midi::is_midi_path(outcome.path)
                                                 ? kMidiAnalysisVersion
                                                 : kFailedAudioAnalysisVersion;
                VESK_TRY(failure_update.execute({sql_int(version), sql_int(outcome.id)}));
                continue;
            }
            VESK_TRY_ASSIGN(const auto stored, row_read.query_optional(id_value, read_stored_row));
            if (!stored)
                continue;  // deleted while it was analysed
            if (!same_content(stored->file, outcome)) {
                back.push_back(outcome.id);  // changed while it was analysed
                continue;
            }
            // Works on a copy, as the outcomes are read-only. The overrides must go in before the
            // index text and the column values are made, since both are built from m.
            meta::ResolvedMetadata m = outcome.metadata;
            apply_user_overrides(m, stored->overrides);
            // The text prepared with the outcome reflects the job's names and the metadata before
            // any override. It is reused only while both still hold; otherwise it is made again
            // from the row's current names and the overridden metadata.
            const bool overridden = stored->overrides.tempo != Override::none
                                    || stored->overrides.key_state != Override::none;
            const std::string base =
                !overridden && stored->file.path == outcome.path
                    ? outcome.index_text
                    : fts_text(stored->source_name, stored->dir, stored->name, stored->ext, m);
            VESK_TRY_ASSIGN(const std::int64_t changed,
                            result_update.execute(result_values(outcome, m)));
            if (changed > 0) {
                VESK_TRY(store_large_values(*w, outcome.id, large_values(outcome)));
                // The old entry is deleted first so that a re-analysed sample does not end up with
                // two. The user's tags are read from the row at this point and added to either
                // form of the base text.
                VESK_TRY(delete_fts.execute(id_value));
                VESK_TRY(insert_fts.execute({sql_int(outcome.id), sql_text(fts_text_with_user_tags(
                                                                      base, stored->user_tags))}));
            }
        }
        return back;
    });
    // Raised after a successful transaction, even if every outcome was handed back or dropped, and
    // while the writer is still locked.
    if (handed_back)
        db.raise_generation();
    return handed_back;
}

}  // namespace vesk::db
