// "set_record_shortcut" through the program's command table with the key grabs of a
// private X server as the desktop's shortcut service.

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "platform/x11/key_grab_rig.hpp"
#include "platform/x11/key_grabs.hpp"
#include "shell/system_services.hpp"
#include "test_support/library_state.hpp"

namespace vesk::platform::x11 {
namespace {

using testing::OtherClient;
using testing::Presses;
using testing::xdotool;
using Seen = std::vector<std::string>;

const std::string kMarker = "Alt+F9";

class RecordShortcutCommand : public commands::testing::CommandFixture {
  protected:
    void SetUp() override {
        ASSERT_TRUE(testing::private_display());
        shortcuts_ = open_key_grabs(presses_.handler());
        ASSERT_TRUE(shortcuts_);
        ASSERT_TRUE(shortcuts_->register_shortcut(kMarker));
        // The first services handed over are the ones commands see.
        shell::SystemServices system;
        system.shortcuts = shortcuts_;
        states_->manage(std::make_shared<shell::SystemServices>(std::move(system)));
        CommandFixture::SetUp();
    }

    // The shortcuts reported for `keys` (xdotool's names), checked with the marker.
    Seen reported(const std::string& keys) {
        xdotool({"key", keys});
        xdotool({"key", "alt+F9"});
        return presses_.until(kMarker);
    }

    Presses presses_;
    std::shared_ptr<shell::GlobalShortcuts> shortcuts_;
};

TEST_F(RecordShortcutCommand, AChangeToKeysAnotherProgramHoldsKeepsTheOldShortcutWorking) {
    EXPECT_EQ(ok("set_record_shortcut", R"({"shortcut": " Alt+R "})").at("shortcut"), "Alt+R");
    EXPECT_EQ(reported("alt+r"), Seen{"Alt+R"});

    OtherClient other;
    ASSERT_EQ(other.grab("t", ControlMask | ShiftMask), 0);
    EXPECT_EQ(fails("set_record_shortcut", R"({"shortcut": "Control+Shift+T"})"),
              "Couldn't use that shortcut: another program holds these keys. Another app may "
              "already use it.");
    EXPECT_EQ(db::get_setting(*db_, "record_shortcut"), "Alt+R");
    EXPECT_EQ(reported("alt+r"), Seen{"Alt+R"});
    EXPECT_EQ(fails("set_record_shortcut", R"({"shortcut": "Control+Shift+Escape"})"),
              "Couldn't use that shortcut: unknown key \"Escape\". Another app may already use "
              "it.");
    EXPECT_EQ(reported("alt+r"), Seen{"Alt+R"});

    // A change that works lets the old keys go.
    EXPECT_EQ(ok("set_record_shortcut", R"({"shortcut": "Control+Alt+Y"})").at("shortcut"),
              "Control+Alt+Y");
    EXPECT_EQ(reported("alt+r"), Seen{});
    EXPECT_EQ(reported("ctrl+alt+y"), Seen{"Control+Alt+Y"});
    EXPECT_EQ(other.grab("r", Mod1Mask), 0);

    EXPECT_TRUE(ok("set_record_shortcut", R"({"shortcut": null})").at("shortcut").is_null());
    EXPECT_EQ(db::get_setting(*db_, "record_shortcut"), std::nullopt);
    EXPECT_EQ(reported("ctrl+alt+y"), Seen{});
}

}  // namespace
}  // namespace vesk::platform::x11
