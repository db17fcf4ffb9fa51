// The key grabs on a private X server, with the keys sent through the server's test
// extension as a keyboard would send them.

#include "platform/x11/key_grabs.hpp"

#include <chrono>
#include <thread>

#include "platform/x11/key_grab_rig.hpp"

namespace vesk::platform::x11 {
namespace {

using namespace std::chrono_literals;
using testing::OtherClient;
using testing::Presses;
using testing::xdotool;
using Seen = std::vector<std::string>;

const std::string kRecord = "CommandOrControl+Shift+R";
const std::string kMarker = "Alt+F9";

// The grabs with the record keys and the marker registered.
std::shared_ptr<shell::GlobalShortcuts> open_with_marker(Presses& presses) {
    auto grabs = open_key_grabs(presses.handler());
    if (!grabs)
        return nullptr;
    EXPECT_TRUE(grabs->register_shortcut(kRecord));
    EXPECT_TRUE(grabs->register_shortcut(kMarker));
    return grabs;
}

unsigned locked_modifiers(Display* display) {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    return state.locked_mods;
}

TEST(KeyGrabs, EachPressIsOneReportWhicheverLocksAreOn) {
    ASSERT_TRUE(testing::private_display());
    Presses presses;
    auto grabs = open_with_marker(presses);
    ASSERT_TRUE(grabs);
    OtherClient other;
    ASSERT_TRUE(other.display());
    const unsigned num_lock = XkbKeysymToModifiers(other.display(), XK_Num_Lock);
    ASSERT_NE(num_lock, 0u);

    struct Case {
        std::vector<std::string> locks;
        unsigned mask;
    };
    const Case cases[] = {
        {{}, 0},
        {{"Num_Lock"}, num_lock},
        {{"Caps_Lock"}, LockMask},
        {{"Num_Lock", "Caps_Lock"}, num_lock | LockMask},
    };
    for (const Case& c : cases) {
        for (const std::string& lock : c.locks)
            xdotool({"key", lock});
        EXPECT_EQ(locked_modifiers(other.display()) & (num_lock | LockMask), c.mask);
        xdotool({"key", "ctrl+shift+r"});
        // Other modifiers with the same key are not the shortcut.
        xdotool({"key", "ctrl+r"});
        xdotool({"key", "ctrl+alt+shift+r"});
        xdotool({"key", "alt+F9"});
        EXPECT_EQ(presses.until(kMarker), Seen{kRecord}) << c.mask;
        for (const std::string& lock : c.locks)
            xdotool({"key", lock});
    }
}

TEST(KeyGrabs, KeysHeldDownAreOnePress) {
    ASSERT_TRUE(testing::private_display());
    Presses presses;
    auto grabs = open_with_marker(presses);
    ASSERT_TRUE(grabs);
    // Long past the server's auto-repeat delay, so the key repeats many times.
    xdotool({"keydown", "ctrl+shift+r"});
    std::this_thread::sleep_for(1500ms);
    xdotool({"keyup", "ctrl+shift+r"});
    xdotool({"key", "alt+F9"});
    EXPECT_EQ(presses.until(kMarker), Seen{kRecord});
    // Released, the next press counts again.
    xdotool({"key", "ctrl+shift+r"});
    xdotool({"key", "ctrl+shift+r"});
    xdotool({"key", "alt+F9"});
    EXPECT_EQ(presses.until(kMarker), (Seen{kRecord, kRecord}));
}

TEST(KeyGrabs, KeysAnotherProgramHoldsAreRefusedAndNoneOfTheirVariantsStayGrabbed) {
    ASSERT_TRUE(testing::private_display());
    Presses presses;
    auto grabs = open_with_marker(presses);
    ASSERT_TRUE(grabs);
    OtherClient other;
    ASSERT_TRUE(other.display());
    const unsigned num_lock = XkbKeysymToModifiers(other.display(), XK_Num_Lock);
    const unsigned keys = ControlMask | ShiftMask;

    ASSERT_EQ(other.grab("t", keys), 0);
    auto refused = grabs->register_shortcut("Control+Shift+T");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "another program holds these keys");
    other.ungrab("t", keys);
    // Each lock variant ours may have been granted before the refusal is free.
    for (unsigned locks : {0u, unsigned(LockMask), num_lock, LockMask | num_lock})
        EXPECT_EQ(other.grab("t", keys | locks), 0) << locks;
    // Ours is not reported, and the other grabs are still ours.
    xdotool({"key", "ctrl+shift+t"});
    xdotool({"key", "ctrl+shift+r"});
    xdotool({"key", "alt+F9"});
    EXPECT_EQ(presses.until(kMarker), Seen{kRecord});
}

TEST(KeyGrabs, ReleasedKeysAreFreeAgainAndTextsThatDoNotParseAreRefused) {
    ASSERT_TRUE(testing::private_display());
    Presses presses;
    auto grabs = open_with_marker(presses);
    ASSERT_TRUE(grabs);
    // A second registration of the same keys, in another spelling, is the same grab.
    EXPECT_TRUE(grabs->register_shortcut("ctrl+shift+r"));
    ASSERT_TRUE(grabs->unregister_shortcut(kRecord));
    EXPECT_EQ(grabs->unregister_shortcut(kRecord).error().message,
              "\"" + kRecord + "\" is not registered");
    xdotool({"key", "ctrl+shift+r"});
    xdotool({"key", "alt+F9"});
    EXPECT_EQ(presses.until(kMarker), Seen{});
    OtherClient other;
    EXPECT_EQ(other.grab("r", ControlMask | ShiftMask), 0);

    EXPECT_EQ(grabs->register_shortcut("Hyper+R").error().message, "unknown modifier \"Hyper\"");
    EXPECT_EQ(grabs->unregister_shortcut("Control+").error().message,
              "\"Control+\" is not a key combination");
}

TEST(KeyGrabs, NoDisplayNoGrabs) {
    EXPECT_EQ(open_key_grabs([](const std::string&) {}, ":65000"), nullptr);
}

}  // namespace
}  // namespace vesk::platform::x11
