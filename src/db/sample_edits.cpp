/*
 * Writes the user's changes to the samples table and keeps the full-text rows in step where names,
 * tags, tempo or key change. The edits take the writer lock themselves, except write_renamed_rows,
 * which works on a connection whose transaction the caller already runs. A tempo or key edit sets
 * both the user's column and the effective one, so an override can later be told from a detected
 * value and taken back. Value edits and renames raise the generation after their transaction
 * succeeds; favourites, plays and tags do not.
 */
#include "db/sample_edits.hpp"

#include <algorithm>
#include <string>

#include "db/filter_clauses.hpp"
#include "db/index_text.hpp"
#include "db/library_db.hpp"
#include "db/sample_rows.hpp"
#include "db/tag_list.hpp"
#include "meta/file_tags.hpp"
#include "meta/name_metadata.hpp"
#include "meta/resolve_metadata.hpp"

namespace vesk::db {

base::Result<void> write_favorite(Db& db, std::span<const std::int64_t> ids, bool favorite) {
    // The ids go in as JSON arrays, each changing its rows in one statement: a list of
    // millions of ids is a few passes, not a statement run for each id. A piece at a
    // time, so the text costs a few hundred kilobytes however long the list.
    constexpr std::size_t kPiece = 65536;
    auto w = db.writer.lock();
    return run_transaction(*w, [&]() -> base::Result<void> {
        // The whole list is one bound text, so its length is not held to SQLite's limit on
        // parameters. IN makes repeated ids and ids without a row harmless.
        VESK_TRY_ASSIGN(Statement update,
                        w->prepare("UPDATE samples SET favorite = ?1 WHERE id IN (SELECT value "
                                   "FROM json_each(?2))"));
        // 150000 ids run as pieces of 65536, 65536 and 18928; an empty list runs no update at all.
        for (std::size_t from = 0; from < ids.size(); from += kPiece) {
            std::string list = "[";
            for (const std::int64_t id : ids.subspan(from, std::min(kPiece, ids.size() - from))) {
                // Only the opening bracket is there before the first id, so ids 3 and 7 give [3,7]
                // with no leading comma.
                if (list.size() > 1)
                    list += ',';
                list += std::to_string(id);
            }
            list += ']';
            VESK_TRY(update.execute({sql_int(favorite ? 1 : 0), sql_text(std::move(list))}));
        }
        return {};
    });
}

// The counter is raised inside the statement, so no earlier read can go stale. An id without a row
// changes nothing and still succeeds.
base::Result<void> record_play(Db& db, std::int64_t id) {
    const std::int64_t now = unix_now();
    auto w = db.writer.lock();
    VESK_TRY(
        w->execute("UPDATE samples SET play_count = play_count + 1, last_played = ? WHERE id = ?",
                   {sql_int(now), sql_int(id)}));
    return {};
}

namespace {

// What a change back to "detected" needs: the overrides tell whether there is anything to undo,
// and the name, folder and duration let the key be worked out again.
struct EditRow {
    std::string name;
    std::string dir;
    std::optional<double> duration;
    UserOverrides overrides;
};

// Positions follow the SELECT in set_sample_values_rows; the overrides take the columns from 3 on,
// so the user columns must stay last and in order.
base::Result<EditRow> read_edit_row(const Row& row) {
    EditRow e;
    VESK_TRY_ASSIGN(e.name, row.text(0));
    VESK_TRY_ASSIGN(e.dir, row.text(1));
    VESK_TRY_ASSIGN(e.duration, row.opt_real(2));
    VESK_TRY_ASSIGN(e.overrides, read_user_overrides(row, 3));
    return e;
}

// Applies one tempo change; true when the sample now waits for analysis.
base::Result<bool> apply_tempo(Connection& w, std::int64_t id, const records::TempoChange& change,
                               const EditRow& row) {
    using To = records::TempoChange::To;
    // user_bpm has three states: NULL for no override, 0 for "has no tempo", otherwise the user's
    // tempo. Source 4 marks the effective value as the user's in both override cases.
    switch (change.to) {
        case To::kBpm:
            VESK_TRY(w.execute(
                "UPDATE samples SET user_bpm = ?1, bpm = ?1, bpm_source = 4 WHERE id = ?2",
                {sql_real(change.bpm), sql_int(id)}));
            return false;
        case To::kNoTempo:
            VESK_TRY(w.execute(
                "UPDATE samples SET user_bpm = 0, bpm = NULL, bpm_source = 4 WHERE id = ?",
                {sql_int(id)}));
            return false;
        case To::kDetected:
            // Without an override the present tempo is already the detected one, so it is kept and
            // the sample is not analysed again.
            if (row.overrides.tempo == Override::none)
                return false;
            VESK_TRY(
                w.execute("UPDATE samples SET user_bpm = NULL, bpm = NULL, bpm_source = 0, "
                          "status = 0 WHERE id = ?",
                          {sql_int(id)}));
            return true;
    }
    return false;
}

// Works as apply_tempo does, but "has no key" is stored as -1, because 0 is a real pitch class.
base::Result<bool> apply_key(Connection& w, std::int64_t id, const records::KeyChange& change,
                             const EditRow& row) {
    using To = records::KeyChange::To;
    switch (change.to) {
        case To::kKey:
            VESK_TRY(
                w.execute("UPDATE samples SET user_key_pc = ?1, user_key_mode = ?2, key_pc = "
                          "?1, key_mode = ?2, key_source = 4 WHERE id = ?3",
                          {sql_int(change.pc), sql_int(change.mode), sql_int(id)}));
            return false;
        case To::kNoKey:
            VESK_TRY(
                w.execute("UPDATE samples SET user_key_pc = -1, user_key_mode = NULL, key_pc "
                          "= NULL, key_mode = NULL, key_source = 4 WHERE id = ?",
                          {sql_int(id)}));
            return false;
        case To::kDetected: {
            if (row.overrides.key_state == Override::none)
                return false;
            // The key is worked out again at once from the name and folders, so the sample need
            // not stay without one until analysis. The file tags passed are empty and so
            // contribute nothing.
            const meta::NameMetadata name =
                meta::parse_name_metadata(row.name, dir_segments(row.dir));
            const meta::ResolvedMetadata m =
                meta::resolve_name_and_tags(name, meta::FileTags{}, row.duration);
            // Mode 255 means no key was found; both key columns then become NULL rather than
            // holding a meaningless pair.
            const bool has_key = m.key_mode != 255;
            VESK_TRY(
                w.execute("UPDATE samples SET user_key_pc = NULL, user_key_mode = NULL, key_pc "
                          "= ?, key_mode = ?, key_source = ?, status = 0 WHERE id = ?",
                          {has_key ? sql_int(m.key_pc) : SqlValue(SqlNull{}),
                           has_key ? sql_int(m.key_mode) : SqlValue(SqlNull{}),
                           sql_int(m.key_source), sql_int(id)}));
            return true;
        }
    }
    return false;
}

}  // namespace

base::Result<bool> set_sample_values_rows(Db& db, std::span<const std::int64_t> ids,
                                          const std::optional<records::TempoChange>& tempo,
                                          const std::optional<records::KeyChange>& key) {
    auto w = db.writer.lock();
    auto requeued = run_transaction(*w, [&]() -> base::Result<bool> {
        VESK_TRY_ASSIGN(Statement select,
                        w->prepare("SELECT name, dir, duration, user_bpm, user_key_pc, "
                                   "user_key_mode FROM samples WHERE id = ?"));
        bool any = false;
        for (const std::int64_t id : ids) {
            // Read once, before either change. The key step can still rely on it after the tempo
            // step, which leaves the key columns and the name alone.
            VESK_TRY_ASSIGN(const auto row, select.query_optional(
                                                std::vector<SqlValue>{sql_int(id)}, read_edit_row));
            if (!row)
                continue;
            if (tempo) {
                VESK_TRY_ASSIGN(const bool waits, apply_tempo(*w, id, *tempo, *row));
                any = any || waits;
            }
            if (key) {
                VESK_TRY_ASSIGN(const bool waits, apply_key(*w, id, *key, *row));
                any = any || waits;
            }
            // Comes after both changes, so the full-text row is built from the final values.
            VESK_TRY(rebuild_fts_row(*w, id));
        }
        return any;
    });
    // This tests whether the transaction succeeded, not the bool inside, so the generation also
    // rises when no sample was requeued.
    if (requeued)
        db.raise_generation();
    return requeued;
}

base::Result<void> write_user_tags(Db& db, std::int64_t id, const std::vector<std::string>& tags) {
    const std::string list = tag_list_text(normalize_tags(tags));
    auto w = db.writer.lock();
    // One transaction, so a failure cannot leave the sample without its full-text row.
    return run_transaction(*w, [&]() -> base::Result<void> {
        VESK_TRY(w->execute("UPDATE samples SET user_tags = ? WHERE id = ?",
                            {sql_text(list), sql_int(id)}));
        VESK_TRY_ASSIGN(const auto text,
                        w->query_optional("SELECT text FROM samples_fts WHERE rowid = ?",
                                          std::vector<SqlValue>{sql_int(id)}, read_text_column));
        // A sample without a full-text row keeps its new tags, and no row is made for it here.
        if (!text)
            return {};
        // Everything from the marker on is the previous user part. Cutting there keeps the rest of
        // the text as it was and stops old tags from piling up.
        const std::size_t marker = text->find(kUserTagMarker);
        const std::string_view base = marker == std::string::npos
                                          ? std::string_view(*text)
                                          : std::string_view(*text).substr(0, marker);
        const std::string new_text = fts_text_with_user_tags(base, list);
        VESK_TRY(w->execute("DELETE FROM samples_fts WHERE rowid = ?", {sql_int(id)}));
        VESK_TRY(w->execute("INSERT INTO samples_fts(rowid, text) VALUES(?, ?)",
                            {sql_int(id), sql_text(new_text)}));
        return {};
    });
}

base::Result<void> write_renamed_rows(Connection& w, std::span<const RenameRow> rows) {
    // Every row first leaves its old path for a placeholder made from its id. Without this pass,
    // swapping a and b would go wrong: moving row 1 to b would delete row 2, which still held b.
    for (const RenameRow& row : rows)
        VESK_TRY(w.execute("UPDATE samples SET path = char(0) || 'renaming:' || id WHERE id = ?",
                           {sql_int(row.id)}));
    for (const RenameRow& row : rows) {
        // After the first pass a holder of the new path is a row outside the list. New paths must
        // differ within the list, or a later row would delete an earlier one.
        VESK_TRY(w.execute("DELETE FROM samples WHERE path = ?1 AND id != ?2",
                           {sql_text(row.new_path), sql_int(row.id)}));
        VESK_TRY(w.execute("UPDATE samples SET path = ?, name = ? WHERE id = ?",
                           {sql_text(row.new_path), sql_text(row.new_name), sql_int(row.id)}));
        VESK_TRY(rebuild_fts_row(w, row.id));
    }
    return {};
}

base::Result<void> rename_sample_rows(Db& db, std::span<const RenameRow> rows) {
    if (rows.empty())
        return {};
    auto w = db.writer.lock();
    auto done = run_transaction(*w, [&] { return write_renamed_rows(*w, rows); });
    if (done)
        db.raise_generation();
    return done;
}

base::Result<std::vector<records::Sample>> samples_of_source(Db& db, std::int64_t source_id) {
    std::string sql = "SELECT ";
    sql += sample_columns;
    sql += kSampleFrom;
    // The id settles ties, so samples added in the same second keep a fixed order.
    sql += " WHERE s.source_id = ? ORDER BY s.added_at DESC, s.id DESC";
    auto r = db.reader.lock();
    return r->query(sql, std::vector<SqlValue>{sql_int(source_id)}, read_sample_row);
}

}  // namespace vesk::db
