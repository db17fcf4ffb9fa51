/*
 * Builds the searchable text of a sample and rewrites its row in the full-text table. Both ways
 * in, resolved metadata and stored columns, end in fts_text_from_values, so equal values give
 * equal words. rebuild_fts_row reads the stored columns, composes that text, appends the user tags
 * and replaces the old row.
 */
#include "db/index_text.hpp"

#include "db/connection.hpp"
#include "db/tag_list.hpp"
#include "db/unicode_text.hpp"
#include "meta/name_words.hpp"

namespace vesk::db {

namespace {

void add_words(std::string& out, const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        if (!out.empty())
            out += ' ';
        out += w;
    }
}

// The text goes in as it is, so one call can add several words at once, as the one-shot case does.
void add_word(std::string& out, std::string_view word) {
    if (!out.empty())
        out += ' ';
    out += word;
}

// Changes only the bytes A to Z, so the bytes of a multi-byte UTF-8 character pass through
// untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::vector<std::string> dir_segments(std::string_view dir) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    // Empty segments are skipped: "a//b/" gives "a" and "b". A trailing slash puts start at
    // dir.size(), where the search finds nothing and the loop ends.
    while (start <= dir.size()) {
        const std::size_t slash = dir.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? dir.size() : slash;
        if (end > start)
            segments.emplace_back(dir.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return segments;
}

// Repeated words are kept. A word that stands in both the name and a folder is indexed twice,
// which raises its phrase count and the row's token count in the ranking.
std::string fts_text_from_values(std::string_view source_name, std::string_view dir,
                                 std::string_view name, std::string_view ext,
                                 const std::optional<std::string>& category,
                                 const std::vector<std::string>& auto_tags, std::int64_t kind,
                                 std::optional<Key> key) {
    std::string out;
    add_words(out, meta::split_name_words(name));
    for (const std::string& segment : dir_segments(dir))
        add_words(out, meta::split_name_words(segment));
    add_words(out, meta::split_name_words(source_name));
    if (category)
        add_word(out, text::to_lower(*category));
    add_words(out, auto_tags);
    // One-shots get the joined and the split spelling, so either can be searched. A code that is
    // neither one-shot nor loop is indexed as midi.
    if (kind == kKindOneShot)
        add_word(out, "oneshot one shot");
    else if (kind == kKindLoop)
        add_word(out, "loop");
    else
        add_word(out, "midi");
    // Without a key no word is added, and a key without a Camelot code still gets its name.
    if (key) {
        add_word(out, ascii_lower(key_name(*key)));
        if (const auto code = camelot_text(*key))
            add_word(out, ascii_lower(*code));
    }
    add_word(out, ext);
    return out;
}

std::string fts_text(std::string_view source_name, std::string_view dir, std::string_view name,
                     std::string_view ext, const meta::ResolvedMetadata& metadata) {
    std::optional<Key> key;
    if (metadata.key_mode != 255)
        key = Key{metadata.key_mode, metadata.key_pc};
    return fts_text_from_values(source_name, dir, name, ext, metadata.category, metadata.auto_tags,
                                metadata.kind, key);
}

base::Result<void> rebuild_fts_row(Connection& writer, std::int64_t id) {
    VESK_TRY_ASSIGN(
        const auto text,
        writer.query_optional(
            "SELECT src.name, s.dir, s.name, s.ext, s.category, s.auto_tags, s.kind, s.key_pc, "
            "s.key_mode, s.user_tags FROM samples s JOIN sources src ON src.id = s.source_id "
            "WHERE s.id = ?",
            std::vector<SqlValue>{sql_int(id)}, [](const Row& row) -> base::Result<std::string> {
                // Columns are read by position, so the numbers must follow the order of the SELECT
                // list.
                VESK_TRY_ASSIGN(const std::string source_name, row.text(0));
                VESK_TRY_ASSIGN(const std::string dir, row.text(1));
                VESK_TRY_ASSIGN(const std::string name, row.text(2));
                VESK_TRY_ASSIGN(const std::string ext, row.text(3));
                VESK_TRY_ASSIGN(const auto category, row.opt_text(4));
                VESK_TRY_ASSIGN(const std::string auto_tags, row.text(5));
                VESK_TRY_ASSIGN(const std::int64_t kind, row.integer(6));
                VESK_TRY_ASSIGN(const auto pc, row.opt_integer(7));
                VESK_TRY_ASSIGN(const auto mode, row.opt_integer(8));
                VESK_TRY_ASSIGN(const std::string user_tags, row.text(9));
                // key_from_columns takes the pitch column before the mode, the reverse of the
                // order in which fts_text fills a Key.
                const std::string base = fts_text_from_values(source_name, dir, name, ext, category,
                                                              parse_tag_list(auto_tags), kind,
                                                              key_from_columns(pc, mode));
                return fts_text_with_user_tags(base, user_tags);
            }));
    // With no such sample the function succeeds here, before the full-text table is touched.
    if (!text)
        return {};
    // The old row has to go first because the new one uses the same rowid. If the insert fails,
    // the caller's rollback is what brings the old row back.
    VESK_TRY(writer.execute("DELETE FROM samples_fts WHERE rowid = ?", {sql_int(id)}));
    VESK_TRY(writer.execute("INSERT INTO samples_fts(rowid, text) VALUES(?, ?)",
                            {sql_int(id), sql_text(*text)}));
    return {};
}

}  // namespace vesk::db
