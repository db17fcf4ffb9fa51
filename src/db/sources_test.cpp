/*
 * Checks the source and folder functions, and the settings calls, against a real library opened in
 * a temporary folder for each fixture test. Rows that the functions under test do not write, such
 * as samples, are inserted with plain SQL, and some results are read back as counts. Within a test
 * the steps build on each other, so the expected numbers depend on the order of the calls before
 * them.
 */
#include "db/sources.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

using testing::count;
using testing::exec;

class SourcesTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can dereference db_
    // without a check.
    void SetUp() override {
        db_ = testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
    }
    // Uses EXPECT because ASSERT needs a function that returns void; on failure the test goes on
    // with -1 as the id.
    std::int64_t add(const std::string& path) {
        auto id = add_source_row(*db_, path);
        EXPECT_TRUE(id) << id.error().message;
        return id ? *id : -1;
    }
    // Declared before db_ and so destroyed after it: the folder outlives the fixture's handle on
    // the library.
    test::TempDir dir_;
    std::shared_ptr<Db> db_;
};

TEST(SourceNames, LastComponentOrTheWholePath) {
    EXPECT_EQ(source_name_for_path("/music/Drums"), "Drums");
    EXPECT_EQ(source_name_for_path("/music/Drums/"), "Drums");
    EXPECT_EQ(source_name_for_path("/"), "/");
    // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(source_name_for_path("/m/bad\xff"), "bad\xEF\xBF\xBD");
}

TEST_F(SourcesTest, ListByNameWithCountsAndExclusionsTakesHidden) {
    const std::int64_t drums = add("/x/drums");
    const std::int64_t beats2 = add("/y/Beats 2");
    const std::int64_t beats = add("/z/beats");
    // Adding a known path again returns the first id and makes no fourth row.
    EXPECT_EQ(add("/x/drums"), drums);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM sources"), 3);
    auto takes = ensure_takes_source(*db_, "/x/drums");  // an old visible row becomes hidden
    ASSERT_TRUE(takes);
    EXPECT_EQ(*takes, drums);
    ASSERT_TRUE(ensure_takes_source(*db_, "/takes"));
    // One sample in the root of the source and one in K: both count for the source, but only K is
    // a folder for source_dirs.
    exec(*db_, "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at) VALUES"
               " (" + std::to_string(beats) + ", '/z/beats/a.wav', '', 'a', 'wav', 1, 1, 1),"
               " (" + std::to_string(beats) + ", '/z/beats/K/b.wav', 'K', 'b', 'wav', 1, 1, 1)");
    // Added in reverse order, so the list {"A", "b"} below must come from the query's sorting.
    ASSERT_TRUE(set_dir_excluded_rows(*db_, beats, "b", true));
    ASSERT_TRUE(set_dir_excluded_rows(*db_, beats, "A", true));
    ASSERT_TRUE(set_dir_excluded_rows(*db_, drums, "x", true));  // of the hidden source
    auto list = load_sources(*db_);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    // Ignoring case puts "beats" before "Beats 2"; a byte comparison would put the capital B
    // first.
    EXPECT_EQ((*list)[0], (records::Source{beats, "/z/beats", "beats", true, 2, {"A", "b"}}));
    EXPECT_EQ((*list)[1].id, beats2);
    auto one = source_for_scan(*db_, beats2);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->name, "Beats 2");
    EXPECT_TRUE((*one)->excluded.empty());
    // One source read on its own is the same as in the list: its count, its exclusions.
    auto with_rows = source_for_scan(*db_, beats);
    ASSERT_TRUE(with_rows && *with_rows);
    EXPECT_EQ(**with_rows, (*list)[0]);
    auto ids = visible_source_ids(*db_);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{beats, beats2}));
    auto hidden = source_for_scan(*db_, drums);
    // The call succeeds and the optional inside it is empty, so the two checks look at different
    // things.
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(*hidden);
    auto dirs = source_dirs(*db_, beats);
    ASSERT_TRUE(dirs);
    EXPECT_EQ(*dirs, std::vector<std::string>{"K"});

    const std::uint64_t before = db_->current_generation();
    ASSERT_TRUE(set_source_online(*db_, beats, false));
    ASSERT_TRUE(delete_source(*db_, beats));
    // One step for each of the two calls.
    EXPECT_EQ(db_->current_generation(), before + 2);
    // Both samples and the exclusions "A" and "b" went with the source; the one row left is the
    // exclusion "x" of the hidden source.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples")
                  + count(*db_, "SELECT COUNT(*) FROM excluded_dirs"),
              1);
}

TEST_F(SourcesTest, ExcludingAFolderReplacesTheExclusionsBelowIt) {
    const std::int64_t s = add("/lib");
    // One folder below "Drums" and one that only shares its first letters.
    for (const char* d : {"Drums/Kicks", "Drumset"})
        ASSERT_TRUE(set_dir_excluded_rows(*db_, s, d, true));
    ASSERT_TRUE(set_dir_excluded_rows(*db_, s, "Drums", true));
    auto list = load_sources(*db_);
    ASSERT_TRUE(list);
    // "Drums" took the place of "Drums/Kicks", while "Drumset" stayed.
    EXPECT_EQ((*list)[0].excluded, (std::vector<std::string>{"Drums", "Drumset"}));
    ASSERT_TRUE(set_dir_excluded_rows(*db_, s, "Drums", false));
    // Clearing "Drums" records nothing in its place, so "Drumset" alone remains.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM excluded_dirs"), 1);

    // A failing insert keeps what the delete removed.
    exec(*db_,
         "CREATE TEMP TRIGGER refuse BEFORE INSERT ON excluded_dirs BEGIN"
         " SELECT RAISE(ABORT, 'refused'); END;");
    // The delete of "Drumset" has run by the time the trigger refuses the insert. RAISE(ABORT)
    // undoes only the failing statement, so the row is still there only if the whole transaction
    // was rolled back.
    auto r = set_dir_excluded_rows(*db_, s, "Drumset", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM excluded_dirs WHERE dir = 'Drumset'"), 1);
}

TEST_F(SourcesTest, FolderTreeOneLevel) {
    const std::int64_t s = add("/lib");
    std::string rows;
    // Runs on across the folders, so that each sample gets a path of its own.
    int n = 0;
    for (const auto& [dir, k] : std::vector<std::pair<std::string, int>>{{"Drums", 3},
                                                                         {"Drums/Kicks", 5},
                                                                         {"Drums/Kicks/808", 2},
                                                                         {"Drums/Snares", 4},
                                                                         {"Drumsets", 1},
                                                                         {"", 2},
                                                                         {"kick 10", 1},
                                                                         {"kick 2", 1}})
        for (int i = 0; i < k; ++i, ++n)
            rows += std::string(rows.empty() ? "" : ",") + "(" + std::to_string(s) + ", '/lib/"
                    + std::to_string(n) + "', '" + dir + "', 'x', 'wav', 1, 1, 1)";
    exec(*db_,
         "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime, added_at) VALUES "
             + rows);
    // The slashes at both ends are trimmed, so this asks for "Drums". Kicks gets its own 5 samples
    // and the 2 of 808, and the 3 directly in Drums appear in no node.
    auto nodes = dir_counts(*db_, s, "/Drums/");
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->size(), 2u);
    EXPECT_EQ((*nodes)[0].name, "Kicks");
    EXPECT_EQ((*nodes)[0].dir, "Drums/Kicks");
    EXPECT_EQ((*nodes)[0].count, 7);
    EXPECT_TRUE((*nodes)[0].has_children);
    EXPECT_EQ((*nodes)[1].name, "Snares");
    EXPECT_EQ((*nodes)[1].count, 4);
    EXPECT_FALSE((*nodes)[1].has_children);
    auto top = dir_counts(*db_, s, "");
    ASSERT_TRUE(top);
    std::vector<std::string> names;
    for (const auto& node : *top)
        names.push_back(node.name + ":" + std::to_string(node.count));
    // Drums sums its subtree, 3 + 5 + 2 + 4 = 14, without the sample in Drumsets. The 2 samples in
    // the root belong to no folder, and 2 sorts before 10 by number.
    EXPECT_EQ(names, (std::vector<std::string>{"Drums:14", "Drumsets:1", "kick 2:1", "kick 10:1"}));
}

TEST_F(SourcesTest, Settings) {
    EXPECT_FALSE(get_setting(*db_, "take_format"));
    ASSERT_TRUE(set_setting(*db_, "take_format", std::nullopt));  // no row: nothing to delete
    ASSERT_TRUE(set_setting(*db_, "take_format", std::string("wav")));
    // A second value for the same name replaces the first, and nullopt below removes it.
    ASSERT_TRUE(set_setting(*db_, "take_format", std::string("flac")));
    EXPECT_EQ(get_setting(*db_, "take_format"), "flac");
    ASSERT_TRUE(set_setting(*db_, "take_format", std::nullopt));
    EXPECT_FALSE(get_setting(*db_, "take_format"));
}

}  // namespace
}  // namespace vesk::db
