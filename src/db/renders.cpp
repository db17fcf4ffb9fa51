/*
 * Looks up, records and drops rows of the renders table, each tying a key to a file path and the
 * time it was recorded. Lookups take the reader connection and changes the writer; the files
 * themselves are not touched.
 */
#include "db/renders.hpp"

#include <vector>

#include "db/library_db.hpp"
#include "db/sample_rows.hpp"

namespace vesk::db {

base::Result<std::optional<std::string>> cached_render_path(Db& db, std::string_view key) {
    auto r = db.reader.lock();
    return r->query_optional("SELECT path FROM renders WHERE key = ?",
                             std::vector<SqlValue>{sql_text(std::string(key))}, read_text_column);
}

base::Result<void> remember_render(Db& db, std::string_view key, std::string_view path) {
    const std::int64_t now = unix_now();
    auto w = db.writer.lock();
    VESK_TRY(w->execute(
        "INSERT INTO renders(key, path, created_at) VALUES(?1, ?2, ?3) ON CONFLICT(key) DO UPDATE "
        "SET path = ?2, created_at = ?3",
        {sql_text(std::string(key)), sql_text(std::string(path)), sql_int(now)}));
    return {};
}

base::Result<void> forget_renders(Db& db, std::span<const std::string> paths) {
    auto w = db.writer.lock();
    return run_transaction(*w, [&]() -> base::Result<void> {
        // Rows are matched by path, not key, so one path drops the row of every key that points at
        // it.
        VESK_TRY_ASSIGN(Statement del, w->prepare("DELETE FROM renders WHERE path = ?"));
        for (const std::string& path : paths)
            VESK_TRY(del.execute({sql_text(path)}));
        return {};
    });
}

}  // namespace vesk::db
