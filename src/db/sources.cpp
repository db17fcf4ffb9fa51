/*
 * Keeps the rows of the library's sources and their excluded folders, and builds one level of the
 * folder tree from the dir column of samples. Writes hold the lock on db.writer and reads the lock
 * on db.reader, each for the whole of its statements. The full list and the lookup of one source
 * share a query, so both give the same counts and exclusions. Bringing a source online or offline,
 * or deleting it, raises the generation once the write has succeeded.
 */
#include "db/sources.hpp"

#include <algorithm>
#include <map>

#include "db/library_db.hpp"
#include "db/natsort.hpp"
#include "db/sample_rows.hpp"
#include "db/unicode_text.hpp"

namespace vesk::db {

std::string source_name_for_path(std::string_view path) {
    std::string_view p = path;
    // Stops at one character, so "/" survives the trimming; the part after its slash is then empty
    // and the whole path is returned.
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    const std::size_t slash = p.rfind('/');
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // "." and ".." name no folder by themselves: "/a/.." gives "/a/.." as the name.
    if (last.empty() || last == "." || last == "..")
        return text::to_valid_utf8(path);
    return text::to_valid_utf8(last);
}

base::Result<std::int64_t> add_source_row(Db& db, std::string_view path) {
    const std::string p(path);
    auto w = db.writer.lock();
    // For a known path the insert does nothing, so the row keeps its name and added_at. The id is
    // therefore read back by path, which works for a new and an old row alike, under the same
    // lock.
    VESK_TRY(w->execute("INSERT OR IGNORE INTO sources(path, name, added_at) VALUES(?, ?, ?)",
                        {sql_text(p), sql_text(source_name_for_path(path)), sql_int(unix_now())}));
    return w->query_row("SELECT id FROM sources WHERE path = ?", std::vector<SqlValue>{sql_text(p)},
                        read_id_column);
}

base::Result<std::int64_t> ensure_takes_source(Db& db, std::string_view path) {
    const std::string p(path);
    auto w = db.writer.lock();
    VESK_TRY(w->execute(
        "INSERT OR IGNORE INTO sources(path, name, added_at, hidden) VALUES(?, 'Takes', ?, 1)",
        {sql_text(p), sql_int(unix_now())}));
    // The insert skips a path that is already a source, so a row added earlier as visible is
    // hidden here. It keeps the name it had.
    VESK_TRY(w->execute("UPDATE sources SET hidden = 1, online = 1 WHERE path = ?", {sql_text(p)}));
    return w->query_row("SELECT id FROM sources WHERE path = ?", std::vector<SqlValue>{sql_text(p)},
                        read_id_column);
}

namespace {

// The visible sources (or the one of `only`, when it is visible) with their counts and
// excluded folders. A count reads that source's index entries, so a query for one
// source reads only its own.
base::Result<std::vector<records::Source>> visible_sources(Db& db,
                                                           std::optional<std::int64_t> only) {
    std::string sql =
        "SELECT src.id, src.path, src.name, src.online, (SELECT COUNT(*) FROM samples s WHERE "
        "s.source_id = src.id) FROM sources src WHERE src.hidden = 0";
    std::string excluded_sql = "SELECT source_id, dir FROM excluded_dirs";
    std::vector<SqlValue> values;
    if (only) {
        // Both statements number their parameter ?1, so the same values list serves them; without
        // `only` neither has a parameter and the list stays empty.
        sql += " AND src.id = ?1";
        excluded_sql += " WHERE source_id = ?1";
        values.push_back(sql_int(*only));
    }
    sql += " ORDER BY src.name COLLATE NOCASE";
    excluded_sql += " ORDER BY dir COLLATE NOCASE";
    auto r = db.reader.lock();
    VESK_TRY_ASSIGN(auto sources, r->query(sql, values, read_source_row));
    VESK_TRY_ASSIGN(
        const auto excluded,
        r->query(excluded_sql, values,
                 [](const Row& row) -> base::Result<std::pair<std::int64_t, std::string>> {
                     VESK_TRY_ASSIGN(const std::int64_t id, row.integer(0));
                     VESK_TRY_ASSIGN(std::string dir, row.text(1));
                     return std::pair<std::int64_t, std::string>(id, std::move(dir));
                 }));
    // The rows come in folder order over all sources, so appending them leaves each source's own
    // list in that order.
    for (const auto& [id, dir] : excluded) {
        auto it = std::find_if(sources.begin(), sources.end(),
                               [id = id](const records::Source& s) { return s.id == id; });
        // Exclusions of the hidden source are read too when all sources are asked for; they find
        // no match and are dropped.
        if (it != sources.end())
            it->excluded.push_back(dir);
    }
    return sources;
}

}  // namespace

base::Result<std::vector<records::Source>> load_sources(Db& db) {
    return visible_sources(db, std::nullopt);
}

base::Result<std::vector<std::int64_t>> visible_source_ids(Db& db) {
    auto r = db.reader.lock();
    return r->query("SELECT id FROM sources WHERE hidden = 0 ORDER BY name COLLATE NOCASE", {},
                    read_id_column);
}

base::Result<std::optional<records::Source>> source_for_scan(Db& db, std::int64_t source_id) {
    VESK_TRY_ASSIGN(auto sources, visible_sources(db, source_id));
    // An unknown or hidden id is not an error: the result succeeds and holds no source.
    if (sources.empty())
        return std::optional<records::Source>();
    return std::optional<records::Source>(std::move(sources.front()));
}

base::Result<std::vector<std::string>> source_dirs(Db& db, std::int64_t source_id) {
    auto r = db.reader.lock();
    // An empty dir marks samples that lie directly in the source's root, so it is left out. The
    // folders come in no fixed order.
    return r->query("SELECT DISTINCT dir FROM samples WHERE source_id = ? AND dir != ''",
                    std::vector<SqlValue>{sql_int(source_id)}, read_text_column);
}

base::Result<void> set_dir_excluded_rows(Db& db, std::int64_t source_id, std::string_view dir,
                                         bool excluded) {
    // Source id first, folder second: the delete takes them as ?1 and ?2, the insert by position.
    const std::vector<SqlValue> values{sql_int(source_id), sql_text(std::string(dir))};
    auto w = db.writer.lock();
    // One transaction, so a failed insert cannot leave the folder's exclusions cleared.
    return run_transaction(*w, [&]() -> base::Result<void> {
        // Comparing a prefix that includes the slash keeps siblings apart: "Drums" clears
        // "Drums/Kicks", but the first six characters of "Drumset" are "Drumse", not "Drums/".
        // LIKE would treat "%" and "_" in folder names as wildcards.
        VESK_TRY(
            w->execute("DELETE FROM excluded_dirs WHERE source_id = ?1 AND (dir = ?2 OR "
                       "substr(dir, 1, length(?2) + 1) = ?2 || '/')",
                       values));
        if (excluded)
            VESK_TRY(w->execute("INSERT INTO excluded_dirs(source_id, dir) VALUES(?, ?)", values));
        return {};
    });
}

base::Result<void> set_source_online(Db& db, std::int64_t source_id, bool online) {
    auto w = db.writer.lock();
    auto done = w->execute("UPDATE sources SET online = ? WHERE id = ?",
                           {sql_int(online ? 1 : 0), sql_int(source_id)});
    // Released before the result is checked, so the failing path gives up the lock as well and
    // leaves the generation as it was.
    w.unlock();
    if (!done)
        return base::fail(std::move(done).error());
    db.raise_generation();
    return {};
}

base::Result<void> delete_source(Db& db, std::int64_t source_id) {
    auto w = db.writer.lock();
    // Only the sources row is named here; the source's samples and exclusions go with it through
    // the schema, as the tests check.
    auto done = w->execute("DELETE FROM sources WHERE id = ?", {sql_int(source_id)});
    w.unlock();
    if (!done)
        return base::fail(std::move(done).error());
    db.raise_generation();
    return {};
}

base::Result<std::vector<records::DirNode>> dir_counts(Db& db, std::int64_t source_id,
                                                       std::string_view parent_text) {
    std::string_view p = parent_text;
    while (!p.empty() && p.front() == '/')
        p.remove_prefix(1);
    while (!p.empty() && p.back() == '/')
        p.remove_suffix(1);
    const std::string parent(p);
    // Declared outside the block so that the reader's lock ends with the query and the tree is
    // built without it.
    std::vector<std::pair<std::string, std::int64_t>> rows;
    {
        auto r = db.reader.lock();
        // One row for each folder that holds samples itself, at any depth below the parent; an
        // empty parent takes the whole source.
        VESK_TRY_ASSIGN(
            rows,
            r->query("SELECT dir, COUNT(*) FROM samples WHERE source_id = ?1 AND "
                     "(?2 = '' OR dir = ?2 OR substr(dir, 1, length(?2) + 1) = "
                     "?2 || '/') GROUP BY dir",
                     std::vector<SqlValue>{sql_int(source_id), sql_text(parent)},
                     [](const Row& row) -> base::Result<std::pair<std::string, std::int64_t>> {
                         VESK_TRY_ASSIGN(std::string dir, row.text(0));
                         VESK_TRY_ASSIGN(const std::int64_t n, row.integer(1));
                         return std::pair<std::string, std::int64_t>(std::move(dir), n);
                     }));
    }
    std::map<std::string, records::DirNode> children;
    for (const auto& [dir, n] : rows) {
        // The parent's own samples belong to no child. Skipping them also keeps the substr below
        // in range, as it starts one past the parent's length.
        if (dir == parent)
            continue;
        const std::string_view rest = parent.empty()
                                          ? std::string_view(dir)
                                          : std::string_view(dir).substr(parent.size() + 1);
        const std::size_t slash = rest.find('/');
        // Without a slash the count is npos and the whole rest is the name.
        const std::string child(rest.substr(0, slash));
        records::DirNode& node = children[child];
        node.name = child;
        node.dir = parent.empty() ? child : parent + "/" + child;
        // Deeper folders add to the child they lie under: for "Drums", the rows "Drums/Kicks" 5
        // and "Drums/Kicks/808" 2 make Kicks 7.
        node.count += n;
        // A deeper row is enough to create the child, even when no sample lies directly in it.
        if (slash != std::string_view::npos)
            node.has_children = true;
    }
    std::vector<records::DirNode> nodes;
    nodes.reserve(children.size());
    for (auto& [name, node] : children)
        nodes.push_back(std::move(node));
    // The map yields byte order, which the stable sort keeps for names that compare equal. Invalid
    // bytes are replaced only for the comparison; the node keeps its name as stored.
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
        return natsort_compare(text::to_valid_utf8(a.name), text::to_valid_utf8(b.name)) < 0;
    });
    return nodes;
}

}  // namespace vesk::db
