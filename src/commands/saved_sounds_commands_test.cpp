#include "commands/saved_sounds_commands.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "test_support/window_commands_fixture.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using testing::WindowCommandFixture;

class SavedSounds : public WindowCommandFixture {
  protected:
    fs::path default_dir() const { return dir_ / "Music" / "Brimloft Rururazer"; }
    std::optional<std::string> stored() { return db::get_setting(*db_, "saved_sounds_dir"); }
    nlohmann::json info(const fs::path& path, bool is_default) {
        return {{"path", path.string()}, {"isDefault", is_default}};
    }
};

TEST(SameFolder, ComparesComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {{"/m/x", "/m/x/", true},  {"/m//x", "/m/x", true},
                          {"/m/./x", "/m/x", true}, {"/m/X", "/m/x", false},
                          {"/m/x/..", "/m", false}, {"/", "/", true},
                          {"/m/x y", "/m/x", false}};
    for (const Case& c : cases)
        EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(TrimFolderText, OnlyTrailingSlashesAndNeverTheRoot) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"}, {"///", "/"}, {"/a/b//", "/a/b"}, {"/a\\", "/a\\"}, {"", ""}, {"a/", "a"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(trim_folder_text(in), out) << in;
}

TEST_F(SavedSounds, ShowsTheFolderInEffectAndMakesIt) {
    // No setting, and an empty one: the default, made on the way.
    EXPECT_EQ(ok("saved_sounds_dir", "{}"), info(default_dir(), true));
    EXPECT_TRUE(fs::is_directory(default_dir()));
    ASSERT_TRUE(db::set_setting(*db_, "saved_sounds_dir", std::string()));
    EXPECT_EQ(ok("saved_sounds_dir", "{}"), info(default_dir(), true));
    // A stored folder deleted outside the program is made again with its parents.
    const fs::path chosen = dir_ / "gone" / "Saved";
    ASSERT_TRUE(db::set_setting(*db_, "saved_sounds_dir", chosen.string()));
    EXPECT_EQ(ok("saved_sounds_dir", "{}"), info(chosen, false));
    EXPECT_TRUE(fs::is_directory(chosen));
    // A folder that can't be made is still named.
    dir_.write("file", "x");
    ASSERT_TRUE(db::set_setting(*db_, "saved_sounds_dir", (dir_ / "file" / "sub").string()));
    EXPECT_EQ(ok("saved_sounds_dir", "{}"), info(dir_ / "file" / "sub", false));
    EXPECT_EQ(ok("drag_icon", "{}"), (dir_ / "drag.png").string());
}

TEST_F(SavedSounds, PickedFoldersAreStoredWithoutTrailingSeparators) {
    struct Case {
        const char* name;
        std::string chosen;
        std::optional<std::string> stored;  // none: the setting is deleted
        fs::path shown;
        bool is_default;
    };
    const fs::path elsewhere = dir_ / "Elsewhere";
    const Case cases[] = {
        {"trailing separators", elsewhere.string() + "//", elsewhere.string(), elsewhere, false},
        {"the default folder with a separator", default_dir().string() + "/", std::nullopt,
         default_dir(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_.scripted.push_dialog_answer({c.chosen});
        EXPECT_EQ(call("pick_saved_sounds_dir", "{}").value(), info(c.shown, c.is_default));
        EXPECT_EQ(stored(), c.stored);
    }
    EXPECT_TRUE(fs::is_directory(elsewhere / "Renders"));
    // Choosing the default made no "Renders" in it.
    EXPECT_FALSE(fs::exists(default_dir() / "Renders"));
    // The picker starts in the folder in effect and has the program's title.
    const auto calls = take_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["title"], "Choose where Brimloft Rururazer saves renders and variations");
    EXPECT_EQ(calls[0]["directory"], true);
    EXPECT_EQ(calls[1]["defaultPath"], elsewhere.string());
}

TEST_F(SavedSounds, RefusedPicksAndCancelLeaveTheChoice) {
    host_.scripted.push_dialog_answer({(dir_ / "Kept").string()});
    ASSERT_TRUE(call("pick_saved_sounds_dir", "{}").ok);
    // A file in the way of "Renders".
    dir_.write("Blocked/Renders", "x");
    host_.scripted.push_dialog_answer({(dir_ / "Blocked").string()});
    const auto refused = call("pick_saved_sounds_dir", "{}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "Brimloft Rururazer can't save into that folder");
    EXPECT_EQ(stored(), (dir_ / "Kept").string());
    // Cancelled: null, nothing changes.
    const auto cancelled = call("pick_saved_sounds_dir", "{}");
    EXPECT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.payload, "null");
    EXPECT_EQ(stored(), (dir_ / "Kept").string());
    // The picker's own failure is the answer.
    host_.scripted.fail_next("open_dialog", "no portal");
    EXPECT_EQ(call("pick_saved_sounds_dir", "{}").payload, "no portal");
    // A folder the page chose in its own browser needs no dialog; it must be a full path.
    take_calls();
    const std::string typed = (dir_ / "Typed").string();
    EXPECT_EQ(call("pick_saved_sounds_dir", R"({"path":")" + typed + R"("})").value(),
              info(dir_ / "Typed", false));
    EXPECT_EQ(stored(), typed);
    EXPECT_EQ(call("pick_saved_sounds_dir", R"({"path":"Samples"})").payload,
              "Brimloft Rururazer can't save into that folder");
    EXPECT_EQ(stored(), typed);
    EXPECT_TRUE(take_calls().empty());

    // Reset: back to the default, made when missing, also when nothing was chosen.
    EXPECT_EQ(call("reset_saved_sounds_dir", "{}").value(), info(default_dir(), true));
    EXPECT_EQ(stored(), std::nullopt);
    fs::remove_all(default_dir());
    EXPECT_EQ(call("reset_saved_sounds_dir", "{}").value(), info(default_dir(), true));
    EXPECT_TRUE(fs::is_directory(default_dir()));
}

}  // namespace
}  // namespace vesk::commands
