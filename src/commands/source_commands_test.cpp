/*
 * Runs the source commands as the page would, with arguments as JSON text, and checks the answer,
 * the stored rows and the messages queued for the scan thread. Answers are compared as parsed
 * JSON, or as raw payload where the order of the keys counts. Reading the queue with scans() also
 * empties it, so one check covers what was queued since the last, and the order of the checks
 * within a test matters. Folders to be added are real ones in a temporary folder, while the /lib
 * source exists as database rows.
 */
#include "commands/source_commands.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "test_support/command_helpers.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;
using db::testing::count;
using db::testing::exec;

// The expected numbers build on the rows EditFixture brings: two visible sources, of which source
// 1 is /lib with five samples. A change to those rows changes the counts here.
class SourceCommandsTest : public testing::EditFixture {
  protected:
    // The base sets up first, then the indexer is started. Without an indexer in the state, every
    // command here but list_sources and list_dirs would fail.
    void SetUp() override {
        EditFixture::SetUp();
        start_indexer();
    }
    // A real folder in the temporary folder, as the text the page sends.
    std::string folder(const std::string& name) {
        // Makes missing parents too and accepts a folder that is already there, so "Packs/Drums"
        // works with or without "Packs".
        fs::create_directories(dir_ / name);
        return (dir_ / name).string();
    }
    // Finds a source through the command itself, so a hidden source counts as missing. A missing
    // one gives JSON null, which compares equal to nullptr; calling at() on that throws and fails
    // the test.
    nlohmann::json source(std::int64_t id) {
        for (const auto& s : ok("list_sources", "{}"))
            if (s.at("id") == id)
                return s;
        return nullptr;
    }
    nlohmann::json add(const nlohmann::json& args) { return ok("add_sources", args.dump()); }
};

TEST_F(SourceCommandsTest, ListSourcesShowsTheVisibleOnes) {
    exec(*db_,
         "INSERT INTO sources (id, path, name, added_at) VALUES (4, '/b', 'beats', 1);"
         "INSERT INTO excluded_dirs (source_id, dir) VALUES (1, 'b'), (1, 'A');");
    // "beats" comes before source 1 despite its higher id, so the list isn't in order of ids.
    const auto list = ok("list_sources", "{}");
    ASSERT_EQ(list.size(), 3u);  // not the hidden takes source
    EXPECT_EQ(list[0].at("name"), "beats");
    // The whole object is compared, so a field added to or dropped from the record fails here. The
    // excluded folders come back sorted, not in the order they were inserted.
    EXPECT_EQ(list[1], (nlohmann::json{{"id", 1},
                                       {"path", "/lib"},
                                       {"name", "Lib"},
                                       {"online", true},
                                       {"count", 5},
                                       {"excluded", {"A", "b"}}}));
    EXPECT_EQ(list[2].at("online"), false);
    // Raw text, because parsing into nlohmann::json sorts the keys and would hide their order. The
    // expected start is exactly 50 characters long.
    EXPECT_EQ(run("list_sources", "{}").payload.substr(0, 50),
              R"([{"id":4,"path":"/b","name":"beats","online":true,)");
}

TEST_F(SourceCommandsTest, AddSourcesTakesOnlyFoldersOutsideTheLibrary) {
    const std::string packs = folder("Packs");
    // This folder has to exist: otherwise it would be refused for being missing and not for lying
    // inside Packs.
    const std::string inside = folder("Packs/Drums");
    dir_.write("kick.wav", "x");
    // A trailing "/" is cut; one rescan is queued.
    const auto ids = add({{"paths", {packs + "//"}}});
    ASSERT_EQ(ids.size(), 1u);
    const std::int64_t id = ids[0].get<std::int64_t>();
    EXPECT_EQ(source(id).at("path"), packs);
    EXPECT_EQ(source(id).at("name"), "Packs");
    EXPECT_EQ(scans(), (Texts{"source " + std::to_string(id)}));

    // Inside a library folder, another spelling of one, a file, nothing, pseudo file
    // systems: refused without a word.
    const auto refused = add({{"paths",
                               {inside, dir_.path().string() + "//Packs",
                                (dir_ / "kick.wav").string(), (dir_ / "missing").string(), "",
                                "/proc", "/proc/self", "/sys/kernel", "/dev", "/dev/pts"}}});
    // A skipped path adds no id, so a call whose paths are all skipped still succeeds, with an
    // empty list.
    EXPECT_EQ(refused, nlohmann::json::array());
    EXPECT_EQ(scans(), Texts{});
    // The two visible sources of the fixture and Packs.
    EXPECT_EQ(ok("list_sources", "{}").size(), 3u);

    // Exactly the stored text: that source again, and a rescan. A path given twice is
    // added once and reported twice.
    const std::string other = folder("Other");
    // The command reads the sources once, before its loop. Both spellings of Other are therefore
    // judged against a library without it, and both reach the indexer, which gives the same id for
    // the second.
    const auto again = add({{"paths", {packs, other, other + "/"}}});
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0], id);
    EXPECT_EQ(again[1], again[2]);
    const std::string other_id = again[1].dump();
    // One rescan for each reported id, the repeated one included.
    EXPECT_EQ(scans(),
              (Texts{"source " + std::to_string(id), "source " + other_id, "source " + other_id}));
    EXPECT_EQ(ok("list_sources", "{}").size(), 4u);
}

TEST_F(SourceCommandsTest, AddSourcesLeavesOutTheGivenFolders) {
    const std::string a = folder("A");
    const std::string b = folder("B");
    // In these brace lists nlohmann::json makes an object of pairs that start with a string, and
    // an array of anything else. Folder A is sent with a trailing "/" and has a key in both
    // spellings; the command looks up the path as sent first and the cut one only if that finds
    // nothing.
    const auto ids = add({{"paths", {a + "/", b}},
                          {"exclude",
                           {{a, {"wrong key: the path as sent wins"}},
                            {a + "/", {"plain", "../x", "", "a//b/", ".", "c/./d"}},
                            {b, {"Loops"}}}}});
    ASSERT_EQ(ids.size(), 2u);
    // Of the six entries, "a//b/" becomes "a/b" and "plain" stays. The empty one and those with a
    // "." or ".." part are dropped without failing the call.
    EXPECT_EQ(source(ids[0].get<std::int64_t>()).at("excluded"), (Texts{"a/b", "plain"}));
    EXPECT_EQ(source(ids[1].get<std::int64_t>()).at("excluded"), (Texts{"Loops"}));
    const std::string c = folder("C");
    // The cut path as key, when the path as sent is none.
    const auto more = add({{"paths", {c + "/"}}, {"exclude", {{c, {"x"}}}}});
    EXPECT_EQ(source(more[0].get<std::int64_t>()).at("excluded"), (Texts{"x"}));
    // A null "exclude" counts as not given; an array in its place is refused below.
    EXPECT_EQ(add({{"paths", nlohmann::json::array()}, {"exclude", nullptr}}),
              nlohmann::json::array());

    // The arguments are read before any path is looked at, so a wrong type fails even with no
    // paths. The counting check lets wrong types through, which leaves the message to the reader.
    EXPECT_EQ(
        fails("add_sources", R"({"paths": [], "exclude": ["x"]})"),
        "invalid args `exclude` for command `add_sources`: invalid type: sequence, expected a map");
    EXPECT_EQ(fails("add_sources", R"({"paths": [], "exclude": {"/a": "x"}})"),
              "invalid args `exclude` for command `add_sources`: invalid type: string \"x\", "
              "expected a sequence");
}

TEST_F(SourceCommandsTest, RemoveAndRescan) {
    // Cleared first, so that a true value afterwards comes from the removal.
    state_->indexer->library_dirty = false;
    EXPECT_EQ(ok("remove_source", R"({"id": 1})"), nullptr);
    // The samples are gone when the command answers, without waiting for a scan.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE source_id = 1"), 0);
    EXPECT_EQ(source(1), nullptr);
    EXPECT_TRUE(state_->indexer->library_dirty.load());
    EXPECT_EQ(ok("remove_source", R"({"id": 999})"), nullptr);

    // Not looked up: the scan thread finds no source for it.
    EXPECT_EQ(ok("rescan_source", R"({"id": 999})"), nullptr);
    EXPECT_EQ(ok("rescan_source", R"({"id": 3})"), nullptr);
    // The queue wasn't read earlier in this test, so this also shows that neither removal queued a
    // message.
    EXPECT_EQ(scans(), (Texts{"source 999", "source 3"}));
}

TEST_F(SourceCommandsTest, SetDirExcludedExcludesAndIncludesFolders) {
    // The first three name the source's own folder once the slashes are cut; the others hold a "."
    // or ".." part, which is refused and not resolved.
    for (const char* dir : {"", "/", "//", "A/../B", "..", "./A"})
        EXPECT_EQ(fails("set_dir_excluded",
                        nlohmann::json{{"sourceId", 1}, {"dir", dir}, {"excluded", true}}.dump()),
                  "Choose a folder inside a library folder")
            << dir;
    // The folder text is a valid one here, so the refusal comes from the unknown source, in both
    // directions.
    EXPECT_EQ(fails("set_dir_excluded", R"({"sourceId": 999, "dir": "A", "excluded": true})"),
              "That folder is no longer in the library");
    EXPECT_EQ(fails("set_dir_excluded", R"({"sourceId": 999, "dir": "A", "excluded": false})"),
              "That folder is no longer in the library");

    // Sample 20 lies two levels down and has to go with A. Sample 21 lies in AB, which merely
    // starts with the same letter, and has to stay.
    exec(*db_,
         "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at) VALUES"
         " (20, 1, '/lib/A/deep/x.wav', 'A/deep', 'x', 'wav', 1, 1, 1),"
         " (21, 1, '/lib/AB/y.wav', 'AB', 'y', 'wav', 1, 1, 1);"
         "INSERT INTO excluded_dirs (source_id, dir) VALUES (1, 'A/deep/er');");
    EXPECT_EQ(ok("set_dir_excluded", R"({"sourceId": 1, "dir": "/A/", "excluded": true})"),
              nullptr);
    EXPECT_EQ(source(1).at("excluded"), (Texts{"A"}));  // in place of the one below it
    // count() gives a number, so the list of ids is compared inside the SQL, which yields 1 when
    // they match.
    EXPECT_EQ(count(*db_,
                    "SELECT group_concat(id) = '3,4,21' FROM (SELECT id FROM samples WHERE "
                    "source_id = 1 ORDER BY id)"),
              1);
    EXPECT_EQ(scans(), (Texts{"prune 1"}));

    // Below an excluded folder: nothing changes.
    EXPECT_EQ(ok("set_dir_excluded", R"({"sourceId": 1, "dir": "A/deep", "excluded": true})"),
              nullptr);
    EXPECT_EQ(source(1).at("excluded"), (Texts{"A"}));
    EXPECT_EQ(scans(), Texts{});

    // The excluded folders are now A, A/x and B. Including A also takes out A/x below it, and
    // leaves B.
    exec(*db_, "INSERT INTO excluded_dirs (source_id, dir) VALUES (1, 'A/x'), (1, 'B');");
    EXPECT_EQ(ok("set_dir_excluded", R"({"sourceId": 1, "dir": "A//", "excluded": false})"),
              nullptr);
    EXPECT_EQ(source(1).at("excluded"), (Texts{"B"}));
    // Only the included folder is read again, given as the source's path joined with the cleaned
    // folder.
    EXPECT_EQ(scans(), (Texts{"paths 1 /lib/A"}));
}

TEST_F(SourceCommandsTest, ListDirsCountsTheFoldersBelow) {
    exec(*db_,
         "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at) VALUES"
         " (30, 1, '/lib/Kits/Kit 10/a.wav', 'Kits/Kit 10', 'a', 'wav', 1, 1, 1),"
         " (31, 1, '/lib/Kits/Kit 2/b.wav', 'Kits/Kit 2', 'b', 'wav', 1, 1, 1),"
         " (32, 1, '/lib/Kits/Kit 2/deep/c.wav', 'Kits/Kit 2/deep', 'c', 'wav', 1, 1, 1),"
         " (33, 1, '/lib/Kits/d.wav', 'Kits', 'd', 'wav', 1, 1, 1);");
    // A count takes in all levels below: Kits has its own d.wav, two samples under Kit 2 and one
    // in Kit 10, so 4.
    EXPECT_EQ(run("list_dirs", R"({"sourceId": 1, "dir": ""})").payload,
              R"([{"name":"A","dir":"A","count":3,"hasChildren":false},)"
              R"({"name":"B","dir":"B","count":1,"hasChildren":false},)"
              R"({"name":"Kits","dir":"Kits","count":4,"hasChildren":true}])");
    const auto kits = ok("list_dirs", R"({"sourceId": 1, "dir": "Kits"})");
    // Numbers within names sort by value: plain text order would put "Kit 10" before "Kit 2". The
    // sample directly in Kits makes no entry.
    EXPECT_EQ(kits, nlohmann::json::parse(
                        R"([{"name":"Kit 2","dir":"Kits/Kit 2","count":2,"hasChildren":true},
                                               {"name":"Kit 10","dir":"Kits/Kit 10","count":1,"hasChildren":false}])"));
    // The command cuts outer slashes before asking the database: in "//Kits/" the first other
    // character is at 2 and the last at 5, so 4 characters are kept.
    EXPECT_EQ(ok("list_dirs", R"({"sourceId": 1, "dir": "//Kits/"})"), kits);
    EXPECT_EQ(ok("list_dirs", R"({"sourceId": 1, "dir": "Kits/Kit 10"})"), nlohmann::json::array());
    // An unknown source is an empty list here, while set_dir_excluded refuses it.
    EXPECT_EQ(ok("list_dirs", R"({"sourceId": 999, "dir": ""})"), nlohmann::json::array());
}

TEST_F(SourceCommandsTest, ExcludedNamesAreCleanedStoredAndRescanned) {
    EXPECT_EQ(ok("excluded_names", "{}"), nlohmann::json::array());
    // One call in a series: each case starts from the names the one before it stored, so
    // reordering them changes the expected scans.
    struct Case {
        const char* names;
        Texts stored;
        Texts scans;  // per online visible source: only source 1
    };
    // The first case keeps two of eight names: spaces are trimmed, a repeat in other letter case
    // is dropped, and so are names with a slash or backslash, of nothing but "*", or blank, the
    // no-break space included. Adding names queues a prune; once a name is taken away, a source
    // scan is queued instead, even if another is added.
    const Case cases[] = {
        {R"([" Loops ", "LOOPS", "a/b", "***", "", "Old*", "back\\slash", "\u00a0 "])",
         {"Loops", "Old*"},
         {"prune 1"}},
        {R"(["loops", "OLD*"])", {"loops", "OLD*"}, {}},  // the same names in other letter case
        {R"(["loops", "OLD*", "new"])", {"loops", "OLD*", "new"}, {"prune 1"}},
        {R"(["new", "more"])", {"new", "more"}, {"source 1"}},  // one removed, one added
        {R"([])", {}, {"source 1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ok("set_excluded_names", std::string(R"({"names": )") + c.names + "}"), c.stored)
            << c.names;
        EXPECT_EQ(ok("excluded_names", "{}"), c.stored) << c.names;
        EXPECT_EQ(scans(), c.scans) << c.names;
    }
    // The empty list deletes the setting.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM settings WHERE key = 'excluded_folder_names'"), 0);
    ok("set_excluded_names", R"({"names": ["x"]})");
    EXPECT_EQ(db::get_setting(*db_, "excluded_folder_names"),
              std::optional<std::string>(R"(["x"])"));
    // A stored text that doesn't read is an empty list.
    exec(*db_, "UPDATE settings SET value = 'nonsense' WHERE key = 'excluded_folder_names'");
    EXPECT_EQ(ok("excluded_names", "{}"), nlohmann::json::array());
}

}  // namespace
}  // namespace vesk::commands
