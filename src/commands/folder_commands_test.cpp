/*
 * Builds real folders, files and links in a temporary directory, then checks which of them the
 * folder commands list, accept or suggest. Commands are called by name with JSON arguments: `ok`
 * gives the parsed answer, `run` the raw text and `fails` the error sentence. folder_candidate
 * alone is called directly, with library folders made up in memory. The other tests put library
 * folders into the database before the call, since the commands read them there.
 */
#include "commands/folder_commands.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/command_helpers.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using db::testing::exec;

// Keeps the answer's order, so comparing the result checks the sorting as well. An item without
// `field` throws in at() and fails the test.
Texts names_of(const nlohmann::json& list, const char* field = "name") {
    Texts names;
    for (const auto& item : list)
        names.push_back(item.at(field).get<std::string>());
    return names;
}

// `make` also creates the missing parents, so "Pack/Kicks/Hard" gives three levels at once, and it
// returns the full path as text. `add_source` writes the row straight into the table, so the
// folder need not exist; the path goes into the SQL text unescaped and must hold no single quote.
class FolderCommandsTest : public testing::EditFixture {
  protected:
    std::string make(const std::string& name) {
        fs::create_directories(dir_ / name);
        return (dir_ / name).string();
    }
    void add_source(std::int64_t id, const std::string& path) {
        exec(*db_, "INSERT INTO sources (id, path, name, added_at) VALUES (" + std::to_string(id)
                       + ", '" + path + "', 'S', 1);");
    }
};

TEST_F(FolderCommandsTest, ListSubfoldersFiltersAndSorts) {
    // The filter goes by exact case: "__MACOSX" and "Plugin.app" are dropped while "__macosx" and
    // "Plugin.APP" stay, so the test needs a file system that tells case apart. The accented name
    // is written as two literals because the "c" after \x89 would be read as one more hex digit.
    for (const char* name :
         {".git", "__MACOSX", "Plugin.app", "Plugin.APP", "beta", "Alpha", "10 Kicks",
          "\xc3\x89"
          "clat",
          "zebra", "Alpha/Inner", "Alpha/.hidden", "beta/.only-hidden", "beta/Tools.app",
          "__macosx"})
        make("Root/" + std::string(name));
    dir_.write("Root/file.wav", "x");
    dir_.write("Root/10 Kicks/k.wav", "x");
    // Of the three links only the one that leads to a folder may be listed; the dead one and the
    // one to a file must not appear.
    fs::create_directory_symlink(dir_ / "Root/Alpha", dir_ / "Root/link");
    fs::create_directory_symlink(dir_ / "nowhere", dir_ / "Root/dead");
    fs::create_symlink(dir_ / "Root/file.wav", dir_ / "Root/file link");

    const auto list =
        ok("list_subfolders", nlohmann::json{{"path", (dir_ / "Root").string()}}.dump());
    // The order is that of the lower-case bytes: "_" comes before "a", so "__macosx" precedes
    // "Alpha", which it would follow if capitals were compared. The accented capital becomes a
    // two-byte letter that sorts after "z".
    EXPECT_EQ(names_of(list),
              (Texts{"10 Kicks", "__macosx", "Alpha", "beta", "link", "Plugin.APP", "zebra",
                     "\xc3\x89"
                     "clat"}));
    Texts with_children;
    for (const auto& f : list)
        if (f.at("hasChildren").get<bool>())
            with_children.push_back(f.at("name"));
    // "link" has a child because the probe looks through it into Alpha, where Inner counts. beta
    // holds just a hidden folder and a bundle, and "10 Kicks" just a file, so neither has one.
    EXPECT_EQ(with_children, (Texts{"Alpha", "link"}));

    // A file, a missing path and an empty text list nothing.
    for (const std::string& path :
         {(dir_ / "Root/file.wav").string(), (dir_ / "missing").string(), std::string()})
        EXPECT_EQ(ok("list_subfolders", nlohmann::json{{"path", path}}.dump()),
                  nlohmann::json::array())
            << path;
    // No state needed.
    EXPECT_EQ(fails("list_subfolders", "{}"),
              "invalid args `path` for command `list_subfolders`: command list_subfolders missing "
              "required key path");
}

TEST_F(FolderCommandsTest, FolderCandidateRefusesLibraryFoldersAndNonFolders) {
    const std::string lib = make("Lib");
    make("Lib/Sub");
    const std::string free = make("Free");
    dir_.write("Free/song.wav", "x");
    std::vector<records::Source> sources(1);
    sources[0].path = lib;
    struct Case {
        std::string path;
        std::optional<std::string> candidate;
    };
    // Trailing slashes go first, so `lib + "/"` becomes the stored text and passes, while the
    // doubled slash inside the path remains and makes it another spelling. "/" passes although the
    // library folder lies below it: being above one is no reason to refuse. The last rows need a
    // system with proc, sys and dev mounted.
    const Case cases[] = {
        {free, free},
        {free + "///", free},
        {lib, lib},  // exactly the stored text
        {lib + "/", lib},
        {dir_.path().string() + "//Lib", std::nullopt},  // another spelling of it
        {lib + "/Sub", std::nullopt},
        {lib + "/Missing", std::nullopt},
        {free + "/song.wav", std::nullopt},
        {free + "/none", std::nullopt},
        {dir_.path().string() + "/Li", std::nullopt},
        {"/", "/"},
        {"///", "/"},
        {"", std::nullopt},
        {"/proc", std::nullopt},
        {"/proc/self/", std::nullopt},
        {"/sys", std::nullopt},
        {"/dev", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(folder_candidate(sources, c.path), c.candidate) << c.path;
    // A library folder at the root holds every path.
    sources[0].path = "/";
    // `free` passed above and is refused now merely because it lies inside "/", while "/" still
    // matches the stored text exactly.
    EXPECT_EQ(folder_candidate(sources, free), std::nullopt);
    EXPECT_EQ(folder_candidate(sources, "/"), "/");
}

TEST_F(FolderCommandsTest, FolderCandidatesListEachNewFolderOnce) {
    const std::string lib = make("Lib");
    add_source(10, lib);
    const std::string pack = make("Pack");
    make("Pack/Kicks/Hard");
    make("Pack/.git");
    make("Pack/snares");
    dir_.write("Pack/one.wav", "x");
    const auto list =
        ok("folder_candidates",
           nlohmann::json{{"paths",
                           {pack, pack + "/", lib, lib + "/Sub", (dir_ / "Pack/one.wav").string(),
                            (dir_ / "missing").string(), "///"}}}
               .dump());
    // Seven paths leave two: `pack + "/"` is the same folder as `pack`, and the file and the
    // missing path are no folders. `lib` is left out here although folder_candidate accepts its
    // exact text.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("path"), pack);
    EXPECT_EQ(run("folder_candidates", nlohmann::json{{"paths", {pack}}}.dump()).payload,
              R"([{"path":")" + pack
                  + R"(","name":"Pack","subfolders":[{"name":"Kicks","hasChildren":true},)"
                    R"({"name":"snares","hasChildren":false}]}])");
    // The file-system root is its own name.
    EXPECT_EQ(list[1].at("path"), "/");
    EXPECT_EQ(list[1].at("name"), "/");
}

TEST_F(FolderCommandsTest, SuggestedFoldersExistAndLieInNoLibraryFolder) {
    test::ScopedHome home;
    // The Music rows follow the program's Music folder, the Documents rows the user's
    // own (here translated) Documents folder.
    const fs::path music = state_->music_dir;
    // The row for the user's documents must be found through the user-dirs file written below, so
    // the plain Documents and Music folders in the home are decoys that must not be suggested.
    const fs::path docs = home.home() / "Dokumente";
    for (const fs::path& p :
         {home.home() / "Splice/sounds", music / "Samples", home.home() / "Samples",
          docs / "Samples", docs / "Loopcloud", music / "Audio Music Apps/Samples",
          home.home() / "Documents/Samples", home.home() / "Music/Samples"})
        fs::create_directories(p);
    fs::create_directories(home.home() / ".config");
    {
        // The inner block closes the stream, so the text is on disk before the command reads it.
        std::ofstream dirs(home.home() / ".config/user-dirs.dirs");
        dirs << "# written by the test\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    }
    // One library folder inside a suggested row, one holding one.
    add_source(10, (music / "Samples/Drums").string());
    // This takes out both rows under `docs`, whereas "Samples" in the music folder stays because
    // it merely contains a library folder.
    add_source(11, docs.string());
    EXPECT_EQ(run("suggested_folders", "{}").payload,
              R"([{"path":")" + (home.home() / "Splice/sounds").string()
                  + R"(","label":"Splice downloads"},)" + R"({"path":")"
                  + (music / "Samples").string() + R"(","label":"Samples"},)" + R"({"path":")"
                  + (home.home() / "Samples").string() + R"(","label":"Samples"},)" + R"({"path":")"
                  + (music / "Audio Music Apps/Samples").string()
                  + R"(","label":"Logic samples"}])");

    // The home folder itself a library folder: every row under it goes.
    add_source(12, home.home().string());
    // The two rows left lie in the program's music folder, which is outside the scoped home.
    EXPECT_EQ(names_of(ok("suggested_folders", "{}"), "path"),
              (Texts{(music / "Samples").string(), (music / "Audio Music Apps/Samples").string()}));
}

}  // namespace
}  // namespace vesk::commands
