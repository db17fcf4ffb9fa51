/*
 * Turns file paths into valid UTF-8 text and answers two lookups that join a sample to its source,
 * each made while holding the lock on the reader connection.
 */
#include "db/sample_paths.hpp"

#include "db/library_db.hpp"
#include "db/unicode_text.hpp"

namespace vesk::db {

std::vector<std::string> paths_to_strings(std::span<const std::filesystem::path> paths) {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const auto& path : paths)
        texts.push_back(text::to_valid_utf8(path.native()));
    return texts;
}

// The inner join also gives none for a sample whose source row is missing.
base::Result<std::optional<std::pair<std::string, bool>>> sample_path_and_online(Db& db,
                                                                                 std::int64_t id) {
    auto r = db.reader.lock();
    return r->query_optional(
        "SELECT s.path, src.online FROM samples s JOIN sources src ON src.id = s.source_id WHERE "
        "s.id = ?",
        std::vector<SqlValue>{sql_int(id)},
        [](const Row& row) -> base::Result<std::pair<std::string, bool>> {
            VESK_TRY_ASSIGN(std::string path, row.text(0));
            VESK_TRY_ASSIGN(const std::int64_t online, row.integer(1));
            // Only a stored 1 counts as online; 0 or another integer gives false.
            return std::pair<std::string, bool>(std::move(path), online == 1);
        });
}

base::Result<std::optional<std::string>> source_path_of_sample(Db& db, std::string_view path) {
    auto r = db.reader.lock();
    // The path is bound as a value, so quotes in a file name can't alter the SQL.
    return r->query_optional(
        "SELECT src.path FROM samples s JOIN sources src ON src.id = s.source_id WHERE s.path = ?",
        std::vector<SqlValue>{sql_text(std::string(path))},
        [](const Row& row) -> base::Result<std::string> { return row.text(0); });
}

}  // namespace vesk::db
