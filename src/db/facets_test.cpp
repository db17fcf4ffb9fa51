#include "db/facets.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/library_db.hpp"
#include "db/test_library.hpp"

namespace vesk::db {
namespace {

using testing::exec;

class FacetsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        exec(*db_,
             "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
             "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (2, '/t', 'T', 1, 1);");
    }

    // kind, category, bpm, duration, key_pc, key_mode, auto_tags, user_tags, status,
    // favorite, added_at, last_played, source
    void add(const std::string& values) {
        ++next_id_;
        const std::string id = std::to_string(next_id_);
        exec(*db_,
             "INSERT INTO samples (id, path, dir, name, ext, size, mtime, kind, category, bpm,"
             " duration, key_pc, key_mode, auto_tags, user_tags, status, favorite, added_at,"
             " last_played, source_id) VALUES ("
                 + id + ", '/p" + id + "', '', 'n" + id + "', 'wav', 1, 1, " + values + ")");
    }

    records::Facets facets(const records::Filters& filters = {}) {
        auto f = facet_counts(*db_, filters);
        EXPECT_TRUE(f) << f.error().message;
        return f ? *f : records::Facets{};
    }

    test::TempDir dir_;
    std::shared_ptr<Db> db_;
    int next_id_ = 0;
};

TEST(FacetBins, Edges) {
    const std::pair<double, std::optional<std::size_t>> tempos[] = {
        {39.9, std::nullopt}, {40.0, 0}, {42.5, 1}, {219.9, 71}, {220.0, std::nullopt}};
    for (const auto& [bpm, bin] : tempos)
        EXPECT_EQ(bpm_bin(bpm), bin) << bpm;
    const std::pair<double, std::size_t> lengths[] = {
        {0.01, 0}, {0.05, 0}, {1.0, 18}, {120.0, 47}, {300.0, 47}};
    for (const auto& [d, bin] : lengths)
        EXPECT_EQ(duration_bin(d), bin) << d;
}

TEST_F(FacetsTest, EmptyLibrary) {
    const records::Facets f = facets();
    EXPECT_EQ(f.total + f.loops + f.oneshots + f.midi, 0);
    EXPECT_TRUE(f.categories.empty());
    EXPECT_TRUE(f.tags.empty());
    EXPECT_EQ(f.bpm_hist, std::vector<std::int64_t>(72, 0));
    EXPECT_EQ(f.dur_hist, std::vector<std::int64_t>(48, 0));
    EXPECT_EQ(f.keys, std::vector<std::int64_t>(24, 0));
    auto s = library_stats_counts(*db_, false);
    ASSERT_TRUE(s);
    EXPECT_EQ(
        s->total + s->favorites + s->loops + s->oneshots + s->recently_added + s->played + s->midi,
        0);
}

TEST_F(FacetsTest, CountsEachFacetWithoutItsOwnFilter) {
    add("1, 'Drums', 39.9, 0.01, 9, 1, ',dark,', ',dark,warm,', 1, 0, 1, NULL, 1");
    add("1, 'Bass', 40, 1.0, 9, 1, ',dark,', ',', 1, 0, 1, NULL, 1");
    add("0, 'Kick', 219.9, 300, 1, 2, ',', ',', 1, 0, 1, NULL, 1");
    add("0, 'Nonsense', 220, 0, NULL, NULL, ',', ',', 1, 0, 1, NULL, 1");
    add("2, 'Chords', 120, NULL, 0, 0, ',', ',', 1, 0, 1, NULL, 1");
    add("0, 'Kick', 100, 1.0, 0, 0, ',dark,', ',', 1, 0, 1, NULL, 2");  // hidden source

    records::Facets f = facets();
    EXPECT_EQ(f.total, 4);  // MIDI files are left out unless asked for
    EXPECT_EQ(f.loops, 2);
    EXPECT_EQ(f.oneshots, 2);
    EXPECT_EQ(f.midi, 1);  // the kind facet drops the default exclusion of MIDI files
    EXPECT_EQ(f.categories,
              (std::vector<records::NamedCount>{{"Kick", 1}, {"Bass", 1}, {"Drums", 1}}));
    EXPECT_EQ(f.bpm_hist[0], 1);
    EXPECT_EQ(f.bpm_hist[71], 1);
    EXPECT_EQ(f.dur_hist[0], 1);
    EXPECT_EQ(f.dur_hist[18], 1);
    EXPECT_EQ(f.dur_hist[47], 1);
    EXPECT_EQ(f.keys[19], 2);
    EXPECT_EQ(f.keys[0], 0);              // the MIDI file is left out by the kind clause
    EXPECT_EQ(f.keys[2] + f.keys[3], 0);  // root-note keys are not counted
    // A tag in both lists of one sample counts once: two samples are dark.
    EXPECT_EQ(f.tags, (std::vector<records::NamedCount>{{"dark", 2}, {"warm", 1}}));

    records::Filters loops;
    loops.kind = "loop";
    loops.categories = {"Bass"};
    f = facets(loops);
    EXPECT_EQ(f.total, 1);
    EXPECT_EQ(f.loops, 1);     // the kind facet ignores the kind clause entirely,
    EXPECT_EQ(f.oneshots, 0);  // but the categories filter still holds
    EXPECT_EQ(f.midi, 0);
    EXPECT_EQ(f.categories, (std::vector<records::NamedCount>{{"Bass", 1}, {"Drums", 1}}));

    records::Filters chords;
    chords.categories = {"Chords"};
    f = facets(chords);
    EXPECT_EQ(f.midi, 1);
    EXPECT_EQ(f.loops + f.oneshots, 0);
}

TEST_F(FacetsTest, SixteenMostFrequentTagsThenByteOrder) {
    std::string tags = ",";
    for (const char* t :
         {"b", "C", "a", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q"})
        tags += std::string(t) + ",";
    add("0, NULL, NULL, 1.0, NULL, NULL, '" + tags + "', ',', 1, 0, 1, NULL, 1");
    const records::Facets f = facets();
    ASSERT_EQ(f.tags.size(), 16u);
    EXPECT_EQ(f.tags.front().first, "C");
    EXPECT_EQ(f.tags.back().first, "p");
}

TEST_F(FacetsTest, LibraryStats) {
    std::int64_t now = 0;
    records::LibraryStats s;
    for (int attempt = 0; attempt < 5; ++attempt) {  // the week's edge needs one clock second
        exec(*db_, "DELETE FROM samples");
        now = unix_now();
        const std::string week = std::to_string(now - 604800);
        add("2, NULL, NULL, 60, NULL, NULL, ',', ',', 1, 1, 1, 5, 1");  // favourite MIDI file
        add("1, NULL, NULL, 29.9, NULL, NULL, ',', ',', 1, 1, " + week + ", NULL, 1");
        add("0, NULL, NULL, 31, NULL, NULL, ',', ',', 2, 0, 1, 9, 1");       // failed
        add("0, NULL, NULL, NULL, NULL, NULL, ',', ',', 0, 0, 1, NULL, 1");  // not analysed
        add("1, NULL, NULL, 45, NULL, NULL, ',', ',', 1, 1, 1, 3, 1");
        add("1, NULL, NULL, 45, NULL, NULL, ',', ',', 1, 1, 1, 3, 2");  // hidden
        auto r = library_stats_counts(*db_, false);
        ASSERT_TRUE(r);
        s = *r;
        if (unix_now() == now)
            break;
    }
    // total, favorites, loops, oneshots, recentlyAdded, played, midi
    const auto row = [](const records::LibraryStats& x) {
        return std::vector<std::int64_t>{x.total,          x.favorites, x.loops, x.oneshots,
                                         x.recently_added, x.played,    x.midi};
    };
    EXPECT_EQ(row(s), (std::vector<std::int64_t>{4, 2, 2, 2, 1, 2, 1}));
    auto songs = library_stats_counts(*db_, true);
    ASSERT_TRUE(songs);
    EXPECT_EQ(row(*songs), (std::vector<std::int64_t>{1, 1, 1, 0, 0, 1, 0}));
}

}  // namespace
}  // namespace vesk::db
