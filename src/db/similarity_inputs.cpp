/*
 * Reads samples, their feature blobs and their counts for similarity, matching and the sound map.
 * Each query holds the reader lock and changes nothing. The list and count queries join samples to
 * their sources to leave hidden ones out, while the lookup by sample id doesn't look at the
 * source. A feature blob is used only at its one exact length, and the counts add up conditions
 * that are 0 or 1, with COALESCE because SUM over no rows is null.
 */
#include "db/similarity_inputs.hpp"

#include "db/analysis_queue.hpp"
#include "db/library_db.hpp"
#include "db/schema.hpp"
#include "records/feature_blob.hpp"

namespace vesk::db {

namespace {
// What counts as a song: not a MIDI file (kind 2), not unreadable (status 2) and at least 30
// seconds long. A null duration fails the comparison and drops the row. Queries that append this
// must name the samples table `s`.
constexpr std::string_view kSongsClause = "s.kind != 2 AND s.duration >= 30.0 AND s.status != 2";
}  // namespace

base::Result<TempoKeyRow> read_tempo_key_row(const Row& row) {
    TempoKeyRow t;
    VESK_TRY_ASSIGN(t.id, row.integer(0));
    VESK_TRY_ASSIGN(t.kind, row.integer(1));
    VESK_TRY_ASSIGN(t.source_id, row.integer(2));
    VESK_TRY_ASSIGN(t.bpm, row.opt_real(3));
    VESK_TRY_ASSIGN(const auto pc, row.opt_integer(4));
    VESK_TRY_ASSIGN(const auto mode, row.opt_integer(5));
    t.key = key_from_columns(pc, mode);
    // The value comes out of stored JSON and could have any type, so the type is checked first and
    // an odd one doesn't fail the whole row.
    if (row.type(6) == ColumnType::integer) {
        VESK_TRY_ASSIGN(const std::int64_t sub, row.integer(6));
        // Checked before the cast, which would turn 256 into 0.
        if (sub >= 0 && sub <= 255)
            t.subdivision = static_cast<std::uint8_t>(sub);
    }
    return t;
}

base::Result<std::vector<FeatureRow>> load_feature_rows(Db& db, bool songs_only) {
    std::string sql =
        "SELECT s.id, s.kind, s.source_id, s.category, f.features FROM samples s JOIN sources "
        "src ON src.id = s.source_id JOIN sample_features f ON f.sample_id = s.id WHERE s.status "
        "= 1 AND src.online = 1 AND src.hidden = 0 AND ";
    // The "1" is a condition that is true for every row; it completes the AND that ends the text
    // above.
    sql += songs_only ? kSongsClause : std::string_view("1");
    sql += " ORDER BY s.id";
    std::vector<FeatureRow> rows;
    auto r = db.reader.lock();
    VESK_TRY_ASSIGN(Statement stmt, r->prepare(sql));
    VESK_TRY(stmt.bind(std::span<const SqlValue>()));
    for (;;) {
        VESK_TRY_ASSIGN(const bool more, stmt.step());
        if (!more)
            break;
        const Row row = stmt.row();
        // A value that isn't a blob ends the load with an error, whereas a blob of the wrong
        // length only skips its row.
        if (row.type(4) != ColumnType::blob)
            return base::fail(row.type_error(4));
        const auto bytes = row.bytes(4);
        if (bytes.size() != records::kFeatureBlobBytes)
            continue;
        FeatureRow f;
        VESK_TRY_ASSIGN(f.id, row.integer(0));
        VESK_TRY_ASSIGN(f.kind, row.integer(1));
        VESK_TRY_ASSIGN(f.source_id, row.integer(2));
        VESK_TRY_ASSIGN(f.category, row.opt_text(3));
        f.features = records::decode_feature_blob(bytes);
        rows.push_back(std::move(f));
    }
    return rows;
}

base::Result<std::vector<TempoKeyRow>> load_tempo_key_rows(Db& db) {
    // json_extract raises an error on malformed JSON, which would fail the query for all rows; the
    // CASE gives null for such a row instead.
    std::string sql =
        "SELECT s.id, s.kind, s.source_id, s.bpm, s.key_pc, s.key_mode,\n"
        "                 CASE WHEN json_valid(s.rhythm) THEN json_extract(s.rhythm, "
        "'$.subdivision') END\n"
        "             FROM samples s JOIN sources src ON src.id = s.source_id\n"
        "             WHERE s.status = 1 AND src.online = 1 AND src.hidden = 0 AND ";
    sql += kSongsClause;
    sql += " ORDER BY s.id";
    auto r = db.reader.lock();
    VESK_TRY_ASSIGN(CachedStatement stmt, r->prepare_cached(sql));
    return stmt->query(std::span<const SqlValue>(), read_tempo_key_row);
}

base::Result<std::optional<records::PitchProfile>> sample_features(Db& db, std::int64_t id) {
    auto r = db.reader.lock();
    VESK_TRY_ASSIGN(const auto blob,
                    r->query_optional("SELECT features FROM sample_features WHERE sample_id = ?",
                                      std::vector<SqlValue>{sql_int(id)},
                                      [](const Row& row) { return row.opt_blob(0); }));
    // Decoding needs no database, so the reader is given back first.
    r.unlock();
    // No row, a null column and a blob of the wrong length all give no profile; a failed query has
    // already returned its error.
    if (!blob || !*blob || (*blob)->size() != records::kFeatureBlobBytes)
        return std::optional<records::PitchProfile>();
    const std::vector<float> values = records::decode_feature_blob(**blob);
    return records::read_feature_vector(values);
}

base::Result<AnalysisCounts> analysis_counts(Db& db) {
    std::string sql =
        "SELECT COALESCE(SUM(s.status = 1 AND EXISTS (SELECT 1 FROM sample_features f WHERE "
        "f.sample_id = s.id)), 0), COALESCE(SUM(";
    sql += pending_predicate;
    sql +=
        "), 0) FROM samples s JOIN sources src ON src.id = s.source_id WHERE src.online = 1 AND "
        "src.hidden = 0 AND ?1 IS NULL";
    // Bound in order as ?1 to ?4, so the versions must keep the places that pending_predicate
    // expects. The null makes `?1 IS NULL` true, so that condition drops no row.
    const std::vector<SqlValue> values{SqlNull{}, sql_int(kAudioAnalysisVersion),
                                       sql_int(kFailedAudioAnalysisVersion),
                                       sql_int(kMidiAnalysisVersion)};
    auto r = db.reader.lock();
    return r->query_row(sql, values, [](const Row& row) -> base::Result<AnalysisCounts> {
        AnalysisCounts c;
        VESK_TRY_ASSIGN(c.ready, row.integer(0));
        VESK_TRY_ASSIGN(c.pending, row.integer(1));
        return c;
    });
}

base::Result<MapLeftOut> map_left_out(Db& db, bool songs_only, std::optional<std::uint8_t> kind) {
    std::string sql = "SELECT COALESCE(SUM(src.online = 0), 0), ";
    if (songs_only) {
        // Constant zeros keep three columns, so the same row reader serves both forms of the
        // query.
        sql += "0, 0";
    } else {
        // Both counts ask for an online source, so a sample falls under one reason at most: an
        // unreadable file on a disconnected drive counts as offline only. A blob of the wrong
        // length counts as no features, in line with load_feature_rows, which skips it.
        sql +=
            "COALESCE(SUM(src.online = 1 AND s.status = 2), 0), COALESCE(SUM(src.online = 1 AND "
            "s.status = 1 AND NOT EXISTS (SELECT 1 FROM sample_features f WHERE f.sample_id = "
            "s.id AND length(f.features) = ";
        sql += std::to_string(records::kFeatureBlobBytes);
        sql += ")), 0)";
    }
    sql +=
        " FROM samples s JOIN sources src ON src.id = s.source_id WHERE src.hidden = 0 AND "
        "s.kind != 2 AND (?1 IS NULL OR s.kind = ?1) AND ";
    sql += songs_only ? kSongsClause : std::string_view("1");
    std::vector<SqlValue> values;
    // A null ?1 switches the kind condition off. Kind 2 gives zero counts, because the query
    // leaves MIDI files out anyway.
    if (kind) {
        values.push_back(sql_int(*kind));
    } else {
        values.emplace_back(SqlNull{});
    }
    auto r = db.reader.lock();
    return r->query_row(sql, values, [](const Row& row) -> base::Result<MapLeftOut> {
        MapLeftOut m;
        VESK_TRY_ASSIGN(m.offline, row.integer(0));
        VESK_TRY_ASSIGN(m.failed, row.integer(1));
        VESK_TRY_ASSIGN(m.no_features, row.integer(2));
        return m;
    });
}

}  // namespace vesk::db
