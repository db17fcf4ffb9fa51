/*
 * Reads, writes and deletes single rows of the settings table by key, holding the reader lock for
 * a read and the writer lock for a change.
 */
#include "db/settings.hpp"

#include <vector>

#include "db/library_db.hpp"
#include "db/sample_rows.hpp"

namespace vesk::db {

std::optional<std::string> get_setting(Db& db, std::string_view key) {
    auto r = db.reader.lock();
    auto value =
        r->query_optional("SELECT value FROM settings WHERE key = ?",
                          std::vector<SqlValue>{sql_text(std::string(key))}, read_text_column);
    // Only a failed query ends here; a missing row is the empty optional inside `*value`.
    if (!value)
        return std::nullopt;
    return *value;
}

base::Result<void> set_setting(Db& db, std::string_view key,
                               const std::optional<std::string>& value) {
    auto w = db.writer.lock();
    if (value) {
        // ON CONFLICT relies on `key` being unique in the table.
        VESK_TRY(w->execute(
            "INSERT INTO settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value "
            "= ?2",
            {sql_text(std::string(key)), sql_text(*value)}));
    } else {
        VESK_TRY(w->execute("DELETE FROM settings WHERE key = ?", {sql_text(std::string(key))}));
    }
    return {};
}

}  // namespace vesk::db
