/*
 * Checks how stored columns turn into keys, tag lists, sample records and user overrides. The
 * first tests call the conversion functions directly; the others insert rows into a test library
 * and read them back, so they cover the SQL select and the row reader together. A helper in the
 * fixture inserts one sample with chosen extra columns and returns it as a record, which keeps
 * most field rules to one line. Bad codes should leave a field empty, while a wrong column type
 * should fail the read.
 */
#include "db/sample_rows.hpp"

#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/stored_codes.hpp"
#include "db/tag_list.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

using testing::exec;

TEST(StoredCodes, KeysFromColumnsNamesAndCamelot) {
    struct Case {
        std::optional<std::int64_t> pc, mode;
        const char* name;     // nullptr: no key
        const char* camelot;  // nullptr: none
    };
    // Pitch classes wrap into 0 to 11 first, so 14 is D and -1 is B. Mode 2 is a bare root note:
    // it has a name but no Camelot code, and pitch class 1 is spelled C# there but Db as a major
    // key. Other modes, or a missing half of the pair, give no key.
    const Case cases[] = {
        {0, 0, "C", "8B"},
        {9, 1, "Am", "8A"},
        {7, 0, "G", "9B"},
        {5, 0, "F", "7B"},
        {4, 0, "E", "12B"},
        {6, 1, "F#m", "11A"},
        {8, 1, "G#m", "1A"},
        {3, 1, "Ebm", "2A"},
        {1, 0, "Db", "3B"},
        {14, 1, "Dm", "7A"},
        {-1, 0, "B", "1B"},
        {1, 2, "C#", nullptr},
        {10, 2, "A#", nullptr},
        {0, 3, nullptr, nullptr},
        {0, -1, nullptr, nullptr},
        {std::nullopt, 0, nullptr, nullptr},
        {2, std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // 99 stands in for a missing value in the trace only.
        SCOPED_TRACE(::testing::Message() << c.pc.value_or(99) << "/" << c.mode.value_or(99));
        const auto key = key_from_columns(c.pc, c.mode);
        ASSERT_EQ(key.has_value(), c.name != nullptr);
        // Cases without a key have a null name, so the comparisons below must not be reached for
        // them.
        if (!key)
            continue;
        EXPECT_EQ(key_name(*key), c.name);
        const auto camelot = camelot_text(*key);
        EXPECT_EQ(camelot.has_value(), c.camelot != nullptr);
        if (camelot) {
            EXPECT_EQ(*camelot, c.camelot);
        }
    }
}

TEST(StoredCodes, CompatibleKeys) {
    // Key holds the mode first, then the pitch class. Am (9) is followed by Em, (9 + 7) % 12 = 4,
    // then Dm, 9 - 7 = 2, and last its relative major C. The order of the list is checked as well.
    EXPECT_EQ(compatible_keys(Key{1, 9}), (std::vector<Key>{{1, 9}, {1, 4}, {1, 2}, {0, 0}}));
    EXPECT_EQ(compatible_keys(Key{0, 5}), (std::vector<Key>{{0, 5}, {0, 0}, {0, 10}, {1, 2}}));
    // A bare root note goes with nothing but itself.
    EXPECT_EQ(compatible_keys(Key{2, 4}), (std::vector<Key>{{2, 4}}));
}

TEST(TagLists, TextForms) {
    EXPECT_EQ(parse_tag_list(",drums,loop,"), (std::vector<std::string>{"drums", "loop"}));
    EXPECT_EQ(parse_tag_list(","), std::vector<std::string>{});
    EXPECT_EQ(parse_tag_list(",,"), std::vector<std::string>{});
    // Spaces and capitals inside a tag are kept, empty entries are dropped, and a missing final
    // comma does no harm.
    EXPECT_EQ(parse_tag_list(",  Warm ,,x"), (std::vector<std::string>{"  Warm ", "x"}));
    EXPECT_EQ(tag_list_text(std::vector<std::string>{"a", "b"}), ",a,b,");
    EXPECT_EQ(tag_list_text(std::vector<std::string>{}), ",");
    // The "|user|" marker appears only when there are user tags, so an untagged sample's index
    // text stays unchanged.
    EXPECT_EQ(fts_text_with_user_tags("kick 808", ","), "kick 808");
    EXPECT_EQ(fts_text_with_user_tags("kick 808", ",dark,tight,"), "kick 808 |user| dark tight");
}

class SampleRowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        exec(*db_,
             "INSERT INTO sources (id, path, name, added_at, online) VALUES "
             "(1, '/lib/Pack', 'Pack', 1, 1), (2, '/off', 'Offline', 1, 0);"
             "INSERT INTO sources (id, path, name, added_at, hidden) VALUES "
             "(3, '/takes', 'Takes', 1, 1);");
    }

    // Inserts one sample with the given extra columns and returns it read back.
    records::Sample row(const std::string& columns, const std::string& values, int source = 1) {
        // Ids count up from 1 within each test, and the path is built from the id, so the first
        // row is "/p/1".
        const int id = ++next_id_;
        // The folder is recognised only when it leads the column list; otherwise the helper adds
        // an empty one itself. A caller that puts dir later in its list would name the column
        // twice.
        const bool own_dir = columns.rfind("dir", 0) == 0;
        exec(*db_, "INSERT INTO samples (id, source_id, path, name, ext, size, mtime, added_at"
                       + std::string(own_dir ? "" : ", dir")
                       + std::string(columns.empty() ? "" : ", ") + columns + ") VALUES ("
                       + std::to_string(id) + ", " + std::to_string(source) + ", '/p/"
                       + std::to_string(id) + "', 'n', 'wav', 1, 1, 77"
                       + std::string(own_dir ? "" : ", ''") + (values.empty() ? "" : ", ") + values
                       + ")");
        auto s = sample_by_id(*db_, id);
        EXPECT_TRUE(s) << s.error().message;
        EXPECT_TRUE(s && *s);
        // A failed read has been reported by now; the empty record lets the caller's checks run
        // without reading through an empty optional.
        return s && *s ? **s : records::Sample{};
    }

    test::TempDir dir_;
    std::shared_ptr<Db> db_;
    int next_id_ = 0;
};

TEST_F(SampleRowsTest, UnanalysedRowReadsWithItsDefaults) {
    const records::Sample s = row("", "");
    EXPECT_EQ(s.source_id, 1);
    EXPECT_EQ(s.path, "/p/1");
    // The helper stored an empty folder, so the pack falls back to the name of source 1.
    EXPECT_EQ(s.pack, "Pack");
    EXPECT_EQ(s.kind, "oneshot");
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(s.online);
    EXPECT_FALSE(s.favorite);
    EXPECT_EQ(s.added, 77);
    // Columns that were never written must read as none rather than as zero or empty text.
    EXPECT_FALSE(s.duration || s.sample_rate || s.channels || s.bit_depth || s.bpm || s.bpm_source
                 || s.key || s.key_source || s.key_pc || s.key_mode || s.camelot || s.category
                 || s.peak_db || s.loudness || s.peaks || s.created || s.beats || s.bar_beats
                 || s.roll || s.rhythm);
    EXPECT_TRUE(s.tags.empty() && s.user_tags.empty());
}

TEST_F(SampleRowsTest, FieldRules) {
    EXPECT_EQ(row("dir", "'Drums/Kicks'").pack, "Drums");
    EXPECT_EQ(row("dir", "'/Loops//x'").pack, "Loops");
    // A folder made only of slashes has no segment, so the source's name is used.
    EXPECT_EQ(row("dir", "'/'").pack, "Pack");
    EXPECT_FALSE(row("", "", 2).online);
    EXPECT_EQ(row("", "", 3).pack, "Takes");  // hidden sources are not filtered here

    auto k = row("key_pc, key_mode, key_source", "14, 1, 3");
    EXPECT_EQ(k.key, "Dm");
    EXPECT_EQ(k.camelot, "7A");
    // The stored pitch class is returned as it is, although the name and Camelot code come from
    // its wrapped value 2.
    EXPECT_EQ(k.key_pc, 14);
    EXPECT_EQ(k.key_source, "audio");
    k = row("key_pc, key_mode, key_source", "-1, 0, 1");
    EXPECT_EQ(k.key, "B");
    EXPECT_EQ(k.camelot, "1B");
    // Mode 3 forms no key, so source code 3 is not shown either, but the raw columns still come
    // through.
    k = row("key_pc, key_mode, key_source", "4, 3, 3");
    EXPECT_FALSE(k.key || k.camelot || k.key_source);
    EXPECT_EQ(k.key_pc, 4);
    EXPECT_EQ(k.key_mode, 3);
    k = row("key_source", "4");  // cleared by the user
    EXPECT_FALSE(k.key);
    EXPECT_EQ(k.key_source, "user");
    k = row("key_mode, key_source", "0, 1");  // pitch class missing
    EXPECT_FALSE(k.key || k.key_source);
    // Mode 2 names the root without a Camelot code, and source code 9 has no word, so both stay
    // empty while the key reads.
    k = row("key_pc, key_mode, key_source", "4, 2, 9");
    EXPECT_EQ(k.key, "E");
    EXPECT_FALSE(k.camelot || k.key_source);

    // A tempo source is reported even with no tempo stored, whereas a key source without a key
    // shows only when it is the user's.
    auto t = row("bpm_source", "4");
    EXPECT_FALSE(t.bpm);
    EXPECT_EQ(t.bpm_source, "user");
    EXPECT_EQ(row("bpm_source", "3").bpm_source, "audio");
    EXPECT_FALSE(row("bpm, bpm_source", "120, 7").bpm_source);
    EXPECT_EQ(row("bpm, duration", "120, 2").bpm, 120.0);  // integers read as reals

    EXPECT_EQ(row("kind", "1").kind, "loop");
    EXPECT_EQ(row("kind", "2").kind, "midi");
    // A kind code without its own word falls back to "oneshot" instead of failing.
    EXPECT_EQ(row("kind", "9").kind, "oneshot");
    EXPECT_FALSE(row("favorite", "2").favorite);
    EXPECT_TRUE(row("favorite", "1").favorite);

    // The merged list drops the shared "loop" and the second "warm"; the user list is returned
    // with its repeat.
    const auto tags = row("auto_tags, user_tags", "',drums,loop,', ',loop,warm,warm,'");
    EXPECT_EQ(tags.tags, (std::vector<std::string>{"drums", "loop", "warm"}));
    EXPECT_EQ(tags.user_tags, (std::vector<std::string>{"loop", "warm", "warm"}));

    // The waveform and the roll come from their own tables; an empty one is kept.
    const std::string id = std::to_string(row("", "").id);
    exec(*db_, "INSERT INTO sample_waveforms VALUES (" + id + ", X'00FF10');"
               "INSERT INTO sample_rolls VALUES (" + id + ", X'01020304');");
    const auto blobs = sample_by_id(*db_, std::stoll(id));
    ASSERT_TRUE(blobs && *blobs);
    // Three bytes encode to four characters with no padding; the four bytes of the roll need eight
    // characters, two of them padding.
    EXPECT_EQ((*blobs)->peaks, "AP8Q");
    EXPECT_EQ((*blobs)->roll, "AQIDBA==");
    exec(*db_, "UPDATE sample_waveforms SET peaks = X'' WHERE sample_id = " + id);
    EXPECT_EQ((*sample_by_id(*db_, std::stoll(id)))->peaks, "");

    const auto r = row("rhythm",
                       "'{\"firstBeat\":0.25,\"beatSeconds\":0.5,\"downbeat\":1,"
                       "\"barBeats\":4,\"subdivision\":2}'");
    ASSERT_TRUE(r.rhythm);
    EXPECT_EQ(r.rhythm->first_beat, 0.25);
    EXPECT_EQ(r.rhythm->bar_beats, 4);
    // Only the beat grid is lost on broken text: the helper itself expects the row to read without
    // an error.
    EXPECT_FALSE(row("rhythm", "'{broken'").rhythm);
}

TEST_F(SampleRowsTest, WrongColumnTypeFailsTheWholeRead) {
    // SQLite stores the text as given in this column, so the mistake shows only when column 15 is
    // read as an integer.
    exec(*db_,
         "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at, "
         "kind) VALUES (50, 1, '/x', '', 'x', 'wav', 1, 1, 1, 'loop')");
    auto s = sample_by_id(*db_, 50);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "Invalid column type Text at index: 15, name: kind");
    // An id without a row is a success holding an empty optional, not an error.
    auto none = sample_by_id(*db_, 51);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// SQLite calls this as a trace callback when a statement starts to run; the second argument is the
// context pointer given at registration, here the counter.
int count_statements(unsigned, void* counter, void*, void*) {
    ++*static_cast<int*>(counter);
    return 0;
}

TEST_F(SampleRowsTest, SamplesByIdsKeepsRequestOrderAndReadsInChunks) {
    exec(*db_,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1300) "
         "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at) "
         "SELECT i, 1, '/p/' || i, '', 'n' || i, 'wav', 1, 1, 1 FROM n");
    // Covers a repeat and an id with no row: 5 appears once, at its first place, and 999999 is
    // left out without an error.
    const std::vector<std::int64_t> ids{5, 3, 5, 999999};
    auto got = samples_by_ids(*db_, ids);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].id, 5);
    EXPECT_EQ((*got)[1].id, 3);

    EXPECT_TRUE(samples_by_ids(*db_, {})->empty());

    int statements = 0;
    {
        // The inner block gives the reader back before samples_by_ids locks it again.
        auto reader = db_->reader.lock();
        sqlite3_trace_v2(reader->handle(), SQLITE_TRACE_STMT, count_statements, &statements);
    }
    std::vector<std::int64_t> many(1201);
    // Filling through reverse iterators puts 1201 first and 1 last, so a result in plain id order
    // would fail the checks on both ends.
    std::iota(many.rbegin(), many.rend(), 1);  // 1201 .. 1
    auto all = samples_by_ids(*db_, many);
    ASSERT_TRUE(all);
    // 1201 ids at 500 per statement make chunks of 500, 500 and 201.
    EXPECT_EQ(statements, 3);
    ASSERT_EQ(all->size(), 1201u);
    EXPECT_EQ(all->front().id, 1201);
    EXPECT_EQ(all->back().id, 1);
}

TEST_F(SampleRowsTest, UserOverrides) {
    struct Case {
        const char* values;  // user_bpm, user_key_pc, user_key_mode
        UserOverrides expected;
    };
    // A tempo of -3 counts as cleared and must leave bpm at 0.0, since the comparison covers all
    // the fields. Pitch class 14 with mode 0 is stored as 2. A pitch class with no mode or with
    // mode 5 means cleared, but a mode without a pitch class means untouched.
    const Case cases[] = {
        {"NULL, NULL, NULL", {}},
        {"120.5, 9, 1", {Override::set, 120.5, Override::set, Key{1, 9}}},
        {"0.0, -1, NULL", {Override::cleared, 0.0, Override::cleared, Key{}}},
        {"-3, 14, 0", {Override::cleared, 0.0, Override::set, Key{0, 2}}},
        {"NULL, 3, NULL", {Override::none, 0.0, Override::cleared, Key{}}},
        {"NULL, 3, 5", {Override::none, 0.0, Override::cleared, Key{}}},
        {"NULL, NULL, 1", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        // The leading 0 in the select moves the three columns to indexes 1 to 3, so the test also
        // shows that the start index is respected.
        auto got =
            db_->reader.lock()->query_row(std::string("SELECT 0, ") + c.values, {},
                                          [](const Row& r) { return read_user_overrides(r, 1); });
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, c.expected);
    }
}

}  // namespace
}  // namespace vesk::db
