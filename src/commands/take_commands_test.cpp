/*
 * Exercises the take commands and the recording settings by name, with JSON arguments, against a
 * small sample library. The checks look at the answer, the error sentence, or the rows and
 * settings left in the database. Steps within a test build on what earlier steps stored, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "test_support/command_helpers.hpp"

namespace vesk::commands {
namespace {

using testing::EditFixture;

// Sample 7 is the one take; its file does not exist.
class TakeCommands : public EditFixture {};

TEST_F(TakeCommands, ListClearAndTrashWorkOnTheTakesSourceOnly) {
    const auto listing = ok("list_takes", "{}");
    EXPECT_EQ(listing.at("sourceId"), 2);
    EXPECT_EQ(testing::row_ids(listing.at("rows")), std::vector<std::int64_t>{7});
    EXPECT_EQ(listing.at("bytes"), 0);

    // Samples 1 and 4 belong to other sources, so nothing is removed and all seven rows stay.
    EXPECT_EQ(ok("trash_takes", R"({"ids": [1, 4]})"), 0);
    EXPECT_EQ(db::testing::count(*db_, "SELECT count(*) FROM samples"), 7);
    EXPECT_NE(fails("trash_takes", R"({"ids": "7"})").find("invalid args `ids`"),
              std::string::npos);

    // A take whose file is gone loses its row even though the Trash refuses it.
    EXPECT_EQ(ok("clear_unsaved_takes", "{}"), 1);
    EXPECT_EQ(ok("clear_unsaved_takes", "{}"), 0);
    EXPECT_EQ(ok("list_takes", "{}").at("rows").size(), 0u);
}

TEST_F(TakeCommands, SavingAMissingTakeFailsAndKeepsItsRow) {
    // save_take refuses every id until the app state has an indexer.
    start_indexer();
    EXPECT_EQ(fails("save_take", R"({"id": 99})"), "That take is gone");
    EXPECT_EQ(fails("save_take", R"({"id": 7})").rfind("Couldn't save the take: ", 0), 0u);
    // Sample 1 is not a take, so saving it just answers the path it already has.
    EXPECT_EQ(ok("save_take", R"({"id": 1})").at("path"), "/lib/A/kick 10.wav");
    EXPECT_EQ(ok("list_takes", "{}").at("rows").size(), 1u);
}

TEST_F(TakeCommands, RecordSettingsAnswerTheWholeRecord) {
    auto settings = ok("record_settings", "{}");
    EXPECT_EQ(settings.at("format"), "24");
    EXPECT_EQ(settings.at("retention"), "keep");
    EXPECT_TRUE(settings.at("shortcut").is_null());
    EXPECT_EQ(settings.at("recordings"),
              (dir_ / "Music" / "Brimloft Rururazer" / "Recordings").string());

    // A null field leaves its setting alone, as a missing one does.
    settings = ok("set_record_settings", R"({"format": "float", "retention": null})");
    EXPECT_EQ(settings.at("format"), "float");
    EXPECT_EQ(settings.at("retention"), "keep");
    // The format here is valid and the retention is not. The stored format stays "float", so one
    // bad choice keeps the whole call from changing anything.
    EXPECT_EQ(fails("set_record_settings", R"({"format": "24", "retention": "never"})"),
              "Unknown choice for unsaved takes: never");
    EXPECT_EQ(db::get_setting(*db_, "take_format"), "float");
    EXPECT_EQ(ok("set_record_settings", "{}").at("format"), "float");
}

// Without a shortcut service here, asking for one fails and keeps the setting;
// removing one always works.
TEST_F(TakeCommands, AShortcutThatCannotBeRegisteredIsNotStored) {
    // Written straight to the table, because the command cannot store a shortcut here.
    db::testing::exec(*db_,
                      "INSERT INTO settings (key, value) VALUES ('record_shortcut', 'Alt+R')");
    EXPECT_EQ(fails("set_record_shortcut", R"({"shortcut": "  Control+Shift+R "})"),
              "Shortcuts from anywhere aren't available");
    EXPECT_EQ(db::get_setting(*db_, "record_shortcut"), "Alt+R");
    // Text of spaces only counts as removing the shortcut, just like null.
    EXPECT_TRUE(ok("set_record_shortcut", R"({"shortcut": "   "})").at("shortcut").is_null());
    EXPECT_EQ(db::get_setting(*db_, "record_shortcut"), std::nullopt);
    EXPECT_TRUE(ok("set_record_shortcut", R"({"shortcut": null})").at("shortcut").is_null());
}

}  // namespace
}  // namespace vesk::commands
