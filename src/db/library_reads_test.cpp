// Renders, similarity inputs, kit candidates and sample paths.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/kit_reads.hpp"
#include "db/renders.hpp"
#include "db/sample_paths.hpp"
#include "db/schema.hpp"
#include "db/similarity_inputs.hpp"
#include "test_support/test_library.hpp"

namespace vesk::db {
namespace {

using testing::exec;

// Builds an SQL blob literal of bytes / 4 little-endian floats, where 0000803F is 1.0f. For
// example, blob_of(244, 0) gives 61 floats with 1.0 at index 30, the value the tests read back as
// features[30] and as chroma[0].
std::string blob_of(int bytes, int chroma_pc = -1) {
    std::string hex;
    for (int i = 0; i < bytes / 4; ++i)
        hex += (i == 30 + chroma_pc) ? "0000803F" : "00000000";
    return "X'" + hex + "'";
}

class LibraryReadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::open_test_library(dir_);
        // A failed open returns from SetUp here, before db_ is dereferenced below.
        ASSERT_TRUE(db_);
        // Source 1 takes the column defaults, source 2 is offline and source 3 is hidden. The
        // tests pick a sample's source by these ids to check which reads leave it out.
        exec(*db_,
             "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
             "INSERT INTO sources (id, path, name, added_at, online) VALUES (2, '/off', 'Off', 1, "
             "0);"
             "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (3, '/t', 'T', 1, 1);");
    }

    // id, source, name, kind, status, duration, category, favorite, play_count, features
    void add(const std::string& values) {
        // The value list is pasted in twice, once for the sample row and once for its features, so
        // it must hold exactly ten SQL expressions. The path is made from the id, so sample 6 gets
        // '/p/6'. A NULL tenth value adds no sample_features row at all.
        exec(*db_,
             "INSERT INTO samples (id, source_id, name, kind, status, duration, category,"
             " favorite, play_count, path, dir, ext, size, mtime, added_at,"
             " analysis_version) SELECT column1, column2, column3, column4, column5,"
             " column6, column7, column8, column9, '/p/' || column1, '', 'wav',"
             " 1, 1, 1, " + std::to_string(kAudioAnalysisVersion) + " FROM (VALUES ("
                 + values + "));"
             "INSERT INTO sample_features SELECT column1, column10 FROM (VALUES ("
                 + values + ")) WHERE column10 IS NOT NULL");
    }

    // Keeps the order of the rows, so comparing the result with a list also checks how the read
    // sorted them.
    template <class T>
    static std::vector<std::int64_t> ids(const std::vector<T>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : rows)
            out.push_back(r.id);
        return out;
    }

    // Declared before db_ so that it is destroyed after it: the fixture lets go of the library
    // before its directory object.
    test::TempDir dir_;
    std::shared_ptr<Db> db_;
};

TEST_F(LibraryReadsTest, RenderCache) {
    auto none = cached_render_path(*db_, "k");
    ASSERT_TRUE(none);
    // A missing key is a successful result holding an empty optional, not an error.
    EXPECT_FALSE(*none);
    ASSERT_TRUE(remember_render(*db_, "k", "/r/1.wav"));
    ASSERT_TRUE(remember_render(*db_, "k", "/r/2.wav"));
    ASSERT_TRUE(remember_render(*db_, "j", "/r/3.wav"));
    // The second path for "k" replaced the first, so three calls leave two rows.
    EXPECT_EQ(testing::count(*db_, "SELECT COUNT(*) FROM renders"), 2);
    EXPECT_EQ(*cached_render_path(*db_, "k"), "/r/2.wav");
    // A path that no render has is passed over, and the other paths in the list are still
    // forgotten.
    ASSERT_TRUE(forget_renders(*db_, std::vector<std::string>{"/r/none.wav", "/r/2.wav"}));
    EXPECT_FALSE(*cached_render_path(*db_, "k"));
    ASSERT_TRUE(forget_renders(*db_, std::vector<std::string>{}));
    // The byte FF can't occur in UTF-8, so it comes back as U+FFFD, the bytes EF BF BD.
    const std::vector<std::filesystem::path> paths{"/a/b.wav", "/a/\xff.wav"};
    EXPECT_EQ(paths_to_strings(paths),
              (std::vector<std::string>{"/a/b.wav", "/a/\xEF\xBF\xBD.wav"}));
}

TEST_F(LibraryReadsTest, FeatureRowsTempoKeyRowsAndCounts) {
    auto empty = analysis_counts(*db_);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (AnalysisCounts{0, 0}));
    add("1, 1, 'a', 1, 1, 40.0, 'Drums', 0, 0, " + blob_of(244, 0));
    add("2, 1, 'b', 0, 1, 1.0, NULL, 0, 0, " + blob_of(244));
    add("3, 1, 'c', 2, 1, 60.0, NULL, 0, 0, " + blob_of(244));
    add("4, 1, 'd', 1, 1, 60.0, NULL, 0, 0, " + blob_of(240));  // wrong length
    add("5, 2, 'e', 1, 1, 60.0, NULL, 0, 0, " + blob_of(244));  // offline
    add("6, 3, 'f', 1, 1, 60.0, NULL, 0, 0, " + blob_of(244));  // hidden
    add("7, 1, 'g', 1, 0, 60.0, NULL, 0, 0, NULL");             // waiting
    // Pitch class 21 lies outside 0 to 11 and is read back below as 9, which is 21 mod 12.
    exec(*db_,
         "UPDATE samples SET bpm = 120, key_pc = 21, key_mode = 1, rhythm ="
         " '{\"subdivision\":3}' WHERE id = 1;"
         "UPDATE samples SET rhythm = 'not json' WHERE id = 4");
    auto all = load_feature_rows(*db_, false);
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(ids(*all), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ((*all)[0].category, "Drums");
    EXPECT_FLOAT_EQ((*all)[0].features[30], 1.0f);
    auto songs = load_feature_rows(*db_, true);
    ASSERT_TRUE(songs);
    // Sample 3 is longer than sample 1 and still missing, so its kind, not its length, keeps it
    // out.
    EXPECT_EQ(ids(*songs), (std::vector<std::int64_t>{1}));

    for (int pass = 0; pass < 2; ++pass) {  // the second call reuses the cached statement
        auto tk = load_tempo_key_rows(*db_);
        ASSERT_TRUE(tk) << tk.error().message;
        // Sample 4 is listed although its feature blob has the wrong length, since this read
        // doesn't depend on usable features.
        ASSERT_EQ(ids(*tk), (std::vector<std::int64_t>{1, 4}));
        EXPECT_EQ((*tk)[0], (TempoKeyRow{1, 1, 1, 120.0, Key{1, 9}, 3}));
        // Rhythm text that isn't JSON leaves the subdivision empty, without failing the read or
        // dropping the row.
        EXPECT_FALSE((*tk)[1].subdivision);
    }

    auto counts = analysis_counts(*db_);
    ASSERT_TRUE(counts);
    // The four are samples 1 to 4, the wrong-length blob included, and the one is sample 7 with
    // status 0. Offline and hidden samples count in neither.
    EXPECT_EQ(*counts, (AnalysisCounts{4, 1}));
    auto profile = sample_features(*db_, 1);
    ASSERT_TRUE(profile);
    ASSERT_TRUE(*profile);
    EXPECT_FLOAT_EQ((*profile)->chroma[0], 1.0f);
    // A blob of the wrong length, a sample without features and an unknown id all give an empty
    // optional rather than an error.
    for (std::int64_t id : {4, 7, 99}) {
        auto p = sample_features(*db_, id);
        ASSERT_TRUE(p);
        EXPECT_FALSE(*p) << id;
    }
}

TEST_F(LibraryReadsTest, KitCandidates) {
    add("1, 1, 'Open Hat 01', 0, 1, 1.0, 'Hat', 0, 0, NULL");
    add("2, 1, 'Crash Open', 0, 1, 1.0, 'Hat', 0, 0, NULL");
    add("3, 1, 'Hat 02', 0, 1, 1.0, 'Hat', 0, 0, NULL");
    add("4, 1, 'OHH 3', 0, 1, 1.0, 'Hat', 1, 0, NULL");
    add("5, 1, 'Open Loop', 1, 1, 1.0, 'Hat', 0, 0, NULL");  // a loop
    add("6, 2, 'Open Off', 0, 1, 1.0, 'Hat', 0, 0, NULL");   // offline
    add("7, 3, 'Open Take', 0, 1, 1.0, 'Hat', 0, 0, NULL");  // hidden
    add("8, 1, 'Open Bad', 0, 2, 1.0, 'Hat', 0, 0, NULL");   // failed
    add("11, 1, 'Rim 1', 0, 1, 1.0, 'Snare', 0, 0, NULL");
    add("12, 1, 'Snare 2', 0, 1, 1.0, 'Snare', 0, 0, NULL");
    add("13, 1, 'Snare 10', 0, 1, 1.0, 'Snare', 0, 0, NULL");
    struct Case {
        std::string category;
        std::vector<std::string> include, exclude, demote;
        std::size_t limit;
        std::vector<std::int64_t> ids;
    };
    // Case by case: "ohh" matches 'OHH 3' whatever its letter case, while "crash" drops 'Crash
    // Open' although it contains "open"; a demoted 'Rim 1' moves behind the snares but stays in
    // the list; without demotion it comes first, and 'Snare 2' precedes 'Snare 10', which plain
    // byte order would reverse; a limit of 0 still returns one row.
    const Case cases[] = {
        {"Hat", {"open", "ohh"}, {"crash"}, {}, 10, {4, 1}},
        {"Snare", {}, {}, {"rim"}, 10, {12, 13, 11}},
        {"Snare", {}, {}, {}, 10, {11, 12, 13}},
        {"Snare", {}, {}, {}, 0, {11}},
    };
    for (const Case& c : cases) {
        auto rows = kit_candidates(*db_, c.category, c.include, c.exclude, c.demote, c.limit);
        ASSERT_TRUE(rows) << rows.error().message;
        EXPECT_EQ(ids(*rows), c.ids) << c.category;
    }
    auto one = kit_sample_by_id(*db_, 1);
    ASSERT_TRUE(one && *one);
    EXPECT_EQ(**one, (records::KitSampleRef{1, "Open Hat 01", "wav", "/p/1"}));
    // Offline, hidden and unknown ids look the same to the caller: success with no sample.
    for (std::int64_t id : {6, 7, 99}) {
        auto none = kit_sample_by_id(*db_, id);
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << id;
    }
    // Unlike kit_sample_by_id, this read finds the offline sample 6 and reports its state in the
    // second member.
    auto path = sample_path_and_online(*db_, 6);
    ASSERT_TRUE(path && *path);
    EXPECT_EQ(**path, (std::pair<std::string, bool>{"/p/6", false}));
}

}  // namespace
}  // namespace vesk::db
