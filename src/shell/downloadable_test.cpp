/*
 * Checks both halves of the download rule. The first test lays out files and links under one
 * temporary folder, lists some of them as samples in a test database, then compares the answer of
 * downloadable_file with the expected one for each path. The second feeds lies_below plain path
 * text, with no file behind it.
 */
#include "shell/downloadable.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::shell {
namespace {

namespace fs = std::filesystem;

TEST(Downloadable, ListedSamplesInTheirSourceAndTheProgramsOwnFilesOnly) {
    test::TempDir dir;
    // Resolved first, since a temporary folder may itself sit behind a link: a path built on this
    // root then equals its real path unless the test adds a link of its own.
    const fs::path root = fs::canonical(dir.path());
    auto db = db::testing::open_test_library(dir);
    ASSERT_TRUE(db);
    auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    const fs::path lib = root / "lib";
    for (const char* name : {"a.wav", "unlisted.wav"})
        touch(lib / name);
    touch(root / "outside.wav");
    fs::create_symlink("/etc/passwd", lib / "passwd.wav");
    fs::create_symlink(root / "outside.wav", lib / "out.wav");
    fs::create_symlink(lib, root / "lib link");  // a source added through a link
    touch(root / "cache" / "renders" / "r.wav");
    touch(root / "Music" / "Brimloft Rururazer" / "Renders" / "scale.mid");
    touch(root / "Music" / "Brimloft Rururazer" / "elsewhere.wav");
    touch(root / "Takes" / "take.wav");
    std::string sql = "INSERT INTO sources (id, path, name, added_at) VALUES (1, '" + lib.string()
                      + "', 'Lib', 1), (2, '" + (root / "lib link").string() + "', 'Link', 1);";
    int id = 1;
    for (const fs::path& p :
         {lib / "a.wav", lib / "passwd.wav", lib / "out.wav", root / "lib link" / "a.wav"}) {
        // The comparison is of path text, so the sample under `lib link` goes to source 2,
        // although both sources are the same folder on disk.
        const int source = p.parent_path() == lib ? 1 : 2;
        sql +=
            "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at)"
            " VALUES ("
            + std::to_string(id++) + ", " + std::to_string(source) + ", '" + p.string()
            + "', '', 'n', 'wav', 1, 1, 1);";
    }
    db::testing::exec(*db, sql);
    auto state = new_app_state(db, {}, {}, root / "i.png", root / "Music",
                               root / "cache" / "renders", {root / "Takes", 2});

    struct Case {
        fs::path requested;
        bool allowed;
    };
    const Case cases[] = {
        {lib / "a.wav", true},
        {root / "lib link" / "a.wav", true},
        {root / "cache" / "renders" / "r.wav", true},
        {root / "Music" / "Brimloft Rururazer" / "Renders" / "scale.mid", true},
        {root / "Takes" / "take.wav", true},
        {lib / "unlisted.wav", false},
        {lib / "passwd.wav", false},  // listed, but the file is elsewhere
        {lib / "out.wav", false},
        {root / "outside.wav", false},
        {root / "Music" / "Brimloft Rururazer" / "elsewhere.wav", false},
    };
    for (const Case& c : cases) {
        // Throws when nothing exists at the path, so each case needs a file, and each link a
        // target that is there.
        const fs::path real = fs::canonical(c.requested);
        EXPECT_EQ(downloadable_file(*state, c.requested, real), c.allowed) << c.requested;
    }
}

TEST(Downloadable, BelowAFolderMeansInsideIt) {
    EXPECT_TRUE(lies_below("/a/b/c.wav", "/a/b"));
    EXPECT_TRUE(lies_below("/a/b/c.wav", "/a/b/"));
    EXPECT_TRUE(lies_below("/a/b/c/d.wav", "/a"));
    // Whole components are compared: `bc.wav` is not `b`, although the text `/a/b` is a prefix of
    // it.
    EXPECT_FALSE(lies_below("/a/bc.wav", "/a/b"));
    EXPECT_FALSE(lies_below("/a/bc/d.wav", "/a/b"));
    EXPECT_FALSE(lies_below("/a/b", "/a/b"));
    // The trailing separator gives the path one more component, an empty one, which does not count
    // as something inside the folder.
    EXPECT_FALSE(lies_below("/a/b/", "/a/b"));
}

}  // namespace
}  // namespace vesk::shell
