/*
 * Checks the parser with two tables, one of texts that must parse and one of texts that must fail
 * with an exact message. Both name the text in each failure, so a broken row can be told from its
 * neighbours.
 */
#include "platform/x11/accelerator.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace vesk::platform::x11 {
namespace {

TEST(Accelerator, ReadsTheCombinationsTheSettingsHold) {
    struct Case {
        const char* text;
        Accelerator expected;
    };
    // The flags stand in the order control, alt, shift, super, then the KeySym, so a reordered
    // Accelerator changes what these rows mean.
    const Case cases[] = {
        {"CommandOrControl+Shift+R", {true, false, true, false, XK_r}},
        {"Control+Alt+r", {true, true, false, false, XK_r}},
        {"ctrl+7", {true, false, false, false, XK_7}},
        {"Alt+F9", {false, true, false, false, XK_F9}},
        {"F24", {false, false, false, false, XK_F24}},
        {"Super+Space", {false, false, false, true, XK_space}},
        {"CmdOrCtrl+F", {true, false, false, false, XK_f}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // Stops the test before the next line reads a value that is not there.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
}

TEST(Accelerator, SaysWhatDoesNotParse) {
    struct Case {
        const char* text;
        const char* error;
    };
    // An empty part is refused wherever it stands: alone, at the end or between two "+". "F25" and
    // "F0" lie just outside the range of function keys.
    const Case cases[] = {
        {"", "\"\" is not a key combination"},
        {"Control+", "\"Control+\" is not a key combination"},
        {"Control++R", "\"Control++R\" is not a key combination"},
        {"Hyper+R", "unknown modifier \"Hyper\""},
        {"R+Shift", "\"R+Shift\" has more than one key"},
        {"Control+Ctrl+R", "\"Ctrl\" is given twice"},
        {"Control+Shift+Escape", "unknown key \"Escape\""},
        {"Alt+F25", "unknown key \"F25\""},
        {"Alt+F0", "unknown key \"F0\""},
        {"Alt+F01", "unknown key \"F01\""},
        {"Alt+ä", "unknown key \"ä\""},
    };
    for (const Case& c : cases) {
        auto parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
}

}  // namespace
}  // namespace vesk::platform::x11
