/*
 * Checks how reported paths are folded together and what they then do to a source's rows. The
 * handler table gives each case its own library on disk, indexes four files, applies one change
 * and hands in the reports directly instead of waiting for a watcher. It then compares the rows
 * left and the online state with the expected ones. A last test covers reports that arrive after
 * their source was deleted.
 */
#include "indexer/changed_paths.hpp"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/settings.hpp"
#include "indexer/source_online.hpp"
#include "test_support/source_online_fixture.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;
using testing::SourceLibrary;

TEST(ChangedPaths, OutermostPathsTable) {
    struct Case {
        std::vector<fs::path> in;
        std::vector<fs::path> out;
    };
    // Inputs are out of order on purpose, and results are compared in order. In the second case
    // sorting puts /s/Drums first, so both files below it fall away.
    const std::vector<Case> cases = {
        {{"/s/b.wav", "/s/a.wav", "/s/b.wav"}, {"/s/a.wav", "/s/b.wav"}},
        {{"/s/Drums/Kick.wav", "/s/Drums", "/s/Drums/Deep/Hat.wav"}, {"/s/Drums"}},
        // Whole components: Drums2 is not inside Drums.
        {{"/s/Drums2/Kick.wav", "/s/Drums"}, {"/s/Drums", "/s/Drums2/Kick.wav"}},
        {{"/s/x.wav", "/s"}, {"/s"}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outermost_paths(c.in), c.out);
}

// What a reported path does to the rows, for each kind of change on disk.
TEST(ChangedPaths, HandlerTable) {
    struct Case {
        const char* name;
        // Runs after the first indexing, so it changes a library that already has rows.
        std::function<void(SourceLibrary&)> change;
        std::vector<std::string> reported;  // relative to the root; "" the root
        std::set<std::string> rows;         // afterwards
        // Only the cases that lose the root expect false.
        bool online = true;
    };
    // Before each change the source holds Kick.wav, Drums/Snare.wav, Drums/Deep/Hat.wav
    // and Drums2/Clap.wav.
    const std::vector<Case> cases = {
        {"new file",
         [](SourceLibrary& l) { l.file("Drums/Tom.wav"); },
         {"Drums/Tom.wav"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav", "Drums/Tom.wav"}},
        {"new folder with files",
         [](SourceLibrary& l) {
             // Only the folder and A.wav are reported, so B.mid gets its row through the walk of
             // Pack.
             l.file("Pack/A.wav");
             l.file("Pack/Sub/B.mid");
         },
         {"Pack", "Pack/A.wav"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav", "Pack/A.wav",
          "Pack/Sub/B.mid"}},
        {"deleted file",
         [](SourceLibrary& l) { fs::remove(l.root / "Kick.wav"); },
         {"Kick.wav"},
         {"Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"}},
        {"deleted folder",
         [](SourceLibrary& l) { fs::remove_all(l.root / "Drums"); },
         {"Drums", "Drums/Snare.wav"},
         {"Kick.wav", "Drums2/Clap.wav"}},
        {"new file in a dot folder",
         [](SourceLibrary& l) { l.file(".cache/X.wav"); },
         {".cache/X.wav", ".cache"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"}},
        {"new file in an excluded dir",
         [](SourceLibrary& l) {
             // Set after indexing: the handler reads the source anew for each message, so the
             // exclusion already holds for these reports.
             ASSERT_TRUE(db::set_dir_excluded_rows(*l.shared.db, l.id, "Skip", true));
             l.file("Skip/X.wav");
         },
         {"Skip/X.wav", "Skip"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"}},
        {"new file under an excluded name",
         [](SourceLibrary& l) {
             // The pattern is lower case, yet the folder "Oldstuff" must be left out as well, so
             // matching may not depend on case.
             ASSERT_TRUE(db::set_setting(*l.shared.db, "excluded_folder_names", R"(["old*"])"));
             l.file("oldstuff/X.wav");
             l.file("Oldstuff/Y.wav");
         },
         {"oldstuff/X.wav", "Oldstuff/Y.wav"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"}},
        {"changed text file",
         [](SourceLibrary& l) { l.file("notes.txt"); },
         {"notes.txt"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"}},
        {"a pipe named like a sample is never opened",
         [](SourceLibrary& l) { ASSERT_EQ(::mkfifo((l.root / "Pipe.wav").c_str(), 0644), 0); },
         {"Pipe.wav"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"}},
        // A path that can't be looked at (here a link loop) is not gone.
        {"unreadable folder keeps its rows",
         [](SourceLibrary& l) {
             // A link that points to itself makes stat fail with ELOOP rather than ENOENT, so the
             // handler must pass it by without deleting the rows below Drums.
             fs::remove_all(l.root / "Drums");
             fs::create_directory_symlink("Drums", l.root / "Drums");
         },
         {"Drums", "Drums/Snare.wav"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"}},
        {"root gone: nothing deleted, offline",
         [](SourceLibrary& l) { fs::rename(l.root, l.tmp / "Away"); },
         {"Kick.wav", "Drums"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"},
         false},
        // An unmounted drive leaves its empty mount point.
        {"root report of an emptied root: offline",
         [](SourceLibrary& l) {
             // The root exists again but is empty, so finding the folder is not enough to call the
             // source online.
             fs::remove_all(l.root);
             fs::create_directories(l.root);
         },
         {""},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"},
         false},
        {"a file report from an emptied root: offline",
         [](SourceLibrary& l) {
             // Here stat does answer "no such file" for the reported path. Only the question about
             // the root, asked before deleting, keeps the rows.
             fs::remove_all(l.root);
             fs::create_directories(l.root);
         },
         {"Drums/Snare.wav"},
         {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"},
         false},
        {"root report walks everything",
         [](SourceLibrary& l) {
             // Neither change is reported by its own path. The root's walk must find both the
             // missing Hat.wav and the new Deep.wav, and the Kick.wav report is folded into it.
             fs::remove(l.root / "Drums/Deep/Hat.wav");
             l.file("Far/Away/Deep.wav");
         },
         {"", "Kick.wav"},
         {"Kick.wav", "Drums/Snare.wav", "Drums2/Clap.wav", "Far/Away/Deep.wav"}},
    };
    // A fresh library per case keeps one case's files, settings and offline state from reaching
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceLibrary lib;
        for (const char* rel :
             {"Kick.wav", "Drums/Snare.wav", "Drums/Deep/Hat.wav", "Drums2/Clap.wav"})
            lib.file(rel);
        // The first indexing gives the handler rows to lose; without the check for four, a case
        // that expects rows to stay could fail for the wrong reason.
        refresh_source(lib.shared, lib.id);
        ASSERT_EQ(lib.rows().size(), 4u);
        {
            // The watcher's own reports would race the table; this test hands paths in.
            std::lock_guard lock(lib.shared.watchers_mu);
            lib.shared.watchers.clear();
        }
        c.change(lib);
        std::vector<fs::path> paths;
        // Joining an empty path would add a trailing separator and give a path that no longer
        // equals the root, so "" is mapped to the root by hand.
        for (const auto& rel : c.reported)
            paths.push_back(rel.empty() ? lib.root : lib.root / rel);
        lib.handle(scan::Paths{paths, lib.id});
        std::set<std::string> rows;
        for (const auto& [rel, id] : lib.rows())
            rows.insert(rel);
        // Comparing whole sets also catches rows that should not have been added.
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(lib.online(), c.online);
    }
}

// Kick.wav is still on disk and was never indexed, so a handler that walked it in spite of the
// missing source could leave a row behind.
TEST(ChangedPaths, PathsOfARemovedSourceAreDropped) {
    SourceLibrary lib;
    lib.file("Kick.wav");
    ASSERT_TRUE(db::delete_source(*lib.shared.db, lib.id));
    lib.handle(scan::Paths{{lib.root / "Kick.wav"}, lib.id});
    EXPECT_TRUE(lib.rows().empty());
}

}  // namespace
}  // namespace vesk::indexer
