/*
 * Builds sample records, and a few smaller ones, from database rows. One select text, made of a
 * fixed column list and its joins, serves both the read by id and the read by many ids, and a
 * single row reader takes its columns by position. Raw codes become words, key names and base64
 * text on the way, and a column that can't be read as its expected type ends the whole read with
 * an error. Both reads lock the shared reader connection while they run.
 */
#include "db/sample_rows.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/base64.hpp"
#include "db/filter_clauses.hpp"
#include "db/library_db.hpp"
#include "db/tag_list.hpp"

namespace vesk::db {

// The position in this list is the contract with read_sample_row: src.name is 6, w.peaks is 21,
// s.rhythm is 32. A column added in the middle shifts each later index there. The prefixes s, src,
// w and r are the aliases set in kSampleFrom.
const std::string_view sample_columns =
    "s.id, s.source_id, s.path, s.name, s.ext, s.dir, src.name, s.duration, s.sample_rate, "
    "s.channels, s.bit_depth, s.bpm, s.bpm_source, s.key_pc, s.key_mode, s.kind, s.category, "
    "s.auto_tags, s.user_tags, s.peak_db, s.loudness, w.peaks, s.status, s.favorite, "
    "src.online, s.play_count, s.key_source, s.created, s.added_at, s.beats, s.bar_beats, "
    "r.roll, s.rhythm";

namespace {

// SQLite caps the bound parameters of a statement, so long id lists are split: 1201 ids run as
// 500, 500 and 201.
constexpr std::size_t kIdsPerStatement = 500;

// Copies the view into a string the record owns, and passes on "no word" for a code that has none.
std::optional<std::string> word(std::optional<std::string_view> w) {
    if (!w)
        return std::nullopt;
    return std::string(*w);
}

// A NULL column gives none, but an empty blob gives an empty string, so the two stay distinct.
std::optional<std::string> base64_of(const std::optional<Blob>& blob) {
    if (!blob)
        return std::nullopt;
    return base::base64_encode(*blob);
}

// The condition is pasted in as SQL, so values belong in ? parameters bound by the caller, not in
// this text.
std::string select_samples_where(std::string_view where) {
    std::string sql = "SELECT ";
    sql += sample_columns;
    sql += kSampleFrom;
    sql += " WHERE ";
    sql += where;
    return sql;
}

}  // namespace

std::optional<std::string> first_dir_segment(std::string_view dir) {
    std::size_t start = 0;
    // For "/Loops//x" the first slash, at 0, ends an empty segment, so start moves to 1 and the
    // slash at 6 ends "Loops". For "/" or an empty folder no segment has any length, and the loop
    // leaves at the missing slash.
    while (start <= dir.size()) {
        const std::size_t slash = dir.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? dir.size() : slash;
        if (end > start)
            return std::string(dir.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return std::nullopt;
}

std::optional<records::Rhythm> read_rhythm_column(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    auto rhythm = records::parse_rhythm(*text);
    if (!rhythm)
        return std::nullopt;
    return *rhythm;
}

base::Result<records::Sample> read_sample_row(const Row& row) {
    records::Sample s;
    VESK_TRY_ASSIGN(s.id, row.integer(0));
    VESK_TRY_ASSIGN(s.source_id, row.integer(1));
    VESK_TRY_ASSIGN(s.path, row.text(2));
    VESK_TRY_ASSIGN(s.name, row.text(3));
    VESK_TRY_ASSIGN(s.ext, row.text(4));
    VESK_TRY_ASSIGN(s.dir, row.text(5));
    VESK_TRY_ASSIGN(std::string source_name, row.text(6));
    // "Drums/Kicks" gives "Drums"; a sample directly in the source's root takes the name of the
    // source.
    s.pack = first_dir_segment(s.dir).value_or(std::move(source_name));
    VESK_TRY_ASSIGN(s.duration, row.opt_real(7));
    VESK_TRY_ASSIGN(s.sample_rate, row.opt_integer(8));
    VESK_TRY_ASSIGN(s.channels, row.opt_integer(9));
    VESK_TRY_ASSIGN(s.bit_depth, row.opt_integer(10));
    VESK_TRY_ASSIGN(s.bpm, row.opt_real(11));
    VESK_TRY_ASSIGN(const std::int64_t bpm_source, row.integer(12));
    // Set from its own column alone, so a source word can stand without a tempo, unlike the key
    // source below.
    s.bpm_source = word(source_word(bpm_source));
    VESK_TRY_ASSIGN(s.key_pc, row.opt_integer(13));
    VESK_TRY_ASSIGN(s.key_mode, row.opt_integer(14));
    VESK_TRY_ASSIGN(const std::int64_t kind, row.integer(15));
    s.kind = std::string(kind_word(kind));
    VESK_TRY_ASSIGN(s.category, row.opt_text(16));
    VESK_TRY_ASSIGN(const std::string auto_tags, row.text(17));
    VESK_TRY_ASSIGN(const std::string user_tags, row.text(18));
    s.tags = parse_tag_list(auto_tags);
    s.user_tags = parse_tag_list(user_tags);
    // User tags join the automatic ones once each: ",drums,loop," with ",loop,warm,warm," gives
    // drums, loop, warm. user_tags itself keeps the repeated warm.
    for (const std::string& tag : s.user_tags)
        if (std::find(s.tags.begin(), s.tags.end(), tag) == s.tags.end())
            s.tags.push_back(tag);
    VESK_TRY_ASSIGN(s.peak_db, row.opt_real(19));
    VESK_TRY_ASSIGN(s.loudness, row.opt_real(20));
    VESK_TRY_ASSIGN(const auto peaks, row.opt_blob(21));
    s.peaks = base64_of(peaks);
    VESK_TRY_ASSIGN(s.status, row.integer(22));
    VESK_TRY_ASSIGN(const std::int64_t favorite, row.integer(23));
    // Only exactly 1 counts as true; a stored 2 reads as false.
    s.favorite = favorite == 1;
    VESK_TRY_ASSIGN(const std::int64_t online, row.integer(24));
    s.online = online == 1;
    VESK_TRY_ASSIGN(s.play_count, row.integer(25));
    VESK_TRY_ASSIGN(const std::int64_t key_source, row.integer(26));
    // The key is derived while key_pc and key_mode keep their stored values: 14 with mode 1 is
    // named Dm but stays 14. When the pair forms no key, such as 4 with mode 3, the source word is
    // dropped too, unless the user set it.
    const auto key = key_from_columns(s.key_pc, s.key_mode);
    if (key) {
        s.key = std::string(key_name(*key));
        s.key_source = word(source_word(key_source));
        s.camelot = camelot_text(*key);
    } else if (key_source == kSourceUser) {
        s.key_source = "user";  // the user cleared the key
    }
    VESK_TRY_ASSIGN(s.created, row.opt_integer(27));
    VESK_TRY_ASSIGN(s.added, row.integer(28));
    VESK_TRY_ASSIGN(s.beats, row.opt_real(29));
    VESK_TRY_ASSIGN(s.bar_beats, row.opt_real(30));
    VESK_TRY_ASSIGN(const auto roll, row.opt_blob(31));
    s.roll = base64_of(roll);
    VESK_TRY_ASSIGN(const auto rhythm, row.opt_text(32));
    s.rhythm = read_rhythm_column(rhythm);
    return s;
}

base::Result<std::optional<records::Sample>> sample_by_id(Db& db, std::int64_t id) {
    const std::vector<SqlValue> values{sql_int(id)};
    auto reader = db.reader.lock();
    return reader->query_optional(select_samples_where("s.id = ?"), values, read_sample_row);
}

base::Result<std::vector<records::Sample>> samples_by_ids(Db& db,
                                                          std::span<const std::int64_t> ids) {
    std::vector<records::Sample> result;
    // Returns before taking the lock and before an IN list without placeholders could be built.
    if (ids.empty())
        return result;
    auto reader = db.reader.lock();
    std::unordered_map<std::int64_t, records::Sample> found;
    for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
        const std::size_t n = std::min(kIdsPerStatement, ids.size() - start);
        std::vector<SqlValue> values;
        values.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            values.push_back(sql_int(ids[start + i]));
        VESK_TRY_ASSIGN(auto rows,
                        reader->query(select_samples_where("s.id IN (" + placeholders(n) + ")"),
                                      values, read_sample_row));
        for (auto& sample : rows) {
            const std::int64_t id = sample.id;
            // An id repeated in a later chunk is fetched again and simply replaces its earlier
            // record.
            found.insert_or_assign(id, std::move(sample));
        }
    }
    result.reserve(ids.size());
    for (const std::int64_t id : ids) {
        auto it = found.find(id);
        if (it == found.end())
            continue;
        result.push_back(std::move(it->second));
        // Erasing the entry makes a repeat of the id miss, so 5, 3, 5 gives 5, 3, and the
        // moved-from record can't be used twice.
        found.erase(it);
    }
    return result;
}

base::Result<UserOverrides> read_user_overrides(const Row& row, int index) {
    UserOverrides o;
    VESK_TRY_ASSIGN(const auto bpm, row.opt_real(index));
    // NULL means the user never touched the tempo; zero or a negative number marks it as cleared,
    // and bpm then stays 0.0.
    if (bpm) {
        if (*bpm > 0.0) {
            o.tempo = Override::set;
            o.bpm = *bpm;
        } else {
            o.tempo = Override::cleared;
        }
    }
    VESK_TRY_ASSIGN(const auto pc, row.opt_integer(index + 1));
    VESK_TRY_ASSIGN(const auto mode, row.opt_integer(index + 2));
    if (pc) {
        // The cast turns a negative mode into a huge number, so one comparison limits it to 0, 1
        // or 2. A pitch class of 14 wraps to 2, while a negative one, or a missing or unknown
        // mode, means cleared. Without a pitch class the mode is ignored.
        if (*pc >= 0 && mode && static_cast<std::uint64_t>(*mode) < 3) {
            o.key_state = Override::set;
            o.key = Key{static_cast<std::uint8_t>(*mode), static_cast<std::uint8_t>(*pc % 12)};
        } else {
            o.key_state = Override::cleared;
        }
    }
    return o;
}

base::Result<records::Collection> read_collection_row(const Row& row) {
    records::Collection c;
    VESK_TRY_ASSIGN(c.id, row.integer(0));
    VESK_TRY_ASSIGN(c.name, row.text(1));
    VESK_TRY_ASSIGN(c.color, row.text(2));
    VESK_TRY_ASSIGN(c.count, row.integer(3));
    return c;
}

base::Result<records::Source> read_source_row(const Row& row) {
    records::Source s;
    VESK_TRY_ASSIGN(s.id, row.integer(0));
    VESK_TRY_ASSIGN(s.path, row.text(1));
    VESK_TRY_ASSIGN(s.name, row.text(2));
    VESK_TRY_ASSIGN(const std::int64_t online, row.integer(3));
    s.online = online == 1;
    VESK_TRY_ASSIGN(s.count, row.integer(4));
    return s;
}

base::Result<std::string> read_text_column(const Row& row) {
    return row.text(0);
}
base::Result<std::int64_t> read_id_column(const Row& row) {
    return row.integer(0);
}

}  // namespace vesk::db
