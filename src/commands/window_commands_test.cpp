/*
 * Runs the window commands by name through the fixture's call() and compares the reply, the
 * application state in state_ and the scripted desktop in host_ with worked-out values. set_window
 * puts the desktop in a starting state, fail_next makes a named step fail with a given text, and
 * take_calls hands over the calls logged since it was last asked. Within a test, state carries
 * over from one call to the next, so the order of the calls matters. The font merge is tested
 * directly as a plain function, while the Trash and installed-font tests go through GIO and the
 * system font list.
 */
#include "commands/window_commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/desktop/gio_trash.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/window_commands_fixture.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using testing::WindowCommandFixture;

// The calls that change the window, in order, as compact text.
std::vector<std::string> changes(const nlohmann::json& calls) {
    // Queries and other calls in the log are dropped, so a test does not depend on what the
    // command reads before it acts. The keys are tried in a fixed order, which makes the text
    // independent of how the JSON object orders them.
    std::vector<std::string> out;
    for (const auto& c : calls) {
        const std::string name = c["call"];
        if (!name.starts_with("set_") && name != "unmaximize")
            continue;
        std::string text = name;
        // dump() keeps the number type visible: a logical size held as a double prints as "400.0",
        // a physical one held as an integer as "1380", so a mix-up of the two units would show in
        // the text.
        for (const char* key : {"factor", "width", "height", "x", "y", "on"})
            if (c.contains(key))
                text += " " + c[key].dump();
        out.push_back(text);
    }
    return out;
}

class WindowCommands : public WindowCommandFixture {};

TEST_F(WindowCommands, UiScaleClampsZoomsAndRaisesTheMinimum) {
    // One call of set_ui_scale: the first four values and inner are the starting point, stored is
    // the scale after clamping, min_w and min_h are the expected minimum, and after is the inner
    // size once the window was raised to that minimum.
    struct Case {
        const char* name;
        double scale;
        shell::WindowSize monitor;
        bool mini;
        shell::WindowSize inner;
        double stored;
        double min_w, min_h;
        shell::WindowSize after;
    };
    // The full layout's base minimum is 1000 by 620, the mini layout's 400 by 480. Scale 0.2
    // becomes 0.5, giving 500 by 310, and the larger window is left alone. Scale 5 becomes 3,
    // giving 3000 by 1860, which a 1920 by 1080 monitor cuts to 1880 by 1000. Scale 2 on 1366 by
    // 768 gives 1326 by 688. The mini layout at 1.5 needs 600 by 720, so the width grows from 420
    // while the height of 860 stays.
    const Case cases[] = {
        {"below the range", 0.2, {1920, 1080}, false, {1380, 880}, 0.5, 500, 310, {1380, 880}},
        {"above the range, held to the monitor",
         5,
         {1920, 1080},
         false,
         {1380, 880},
         3.0,
         1880,
         1000,
         {1880, 1000}},
        {"small monitor", 2, {1366, 768}, false, {1000, 620}, 2.0, 1326, 688, {1326, 688}},
        {"mini layout", 1.5, {1920, 1080}, true, {420, 860}, 1.5, 600, 720, {600, 860}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell::ScriptedWindow w;
        w.monitor = c.monitor;
        w.inner = c.inner;
        host_.scripted.set_window(w);
        // The saved flag of the window memory is what tells the command which layout is showing,
        // and so which base minimum to scale; no window needs to have been switched for it.
        state_->window_memory.value.saved = c.mini ? 1 : 0;
        ASSERT_TRUE(call("set_ui_scale", R"({"scale": )" + std::to_string(c.scale) + "}").ok);
        const shell::ScriptedWindow after = host_.scripted.window();
        EXPECT_EQ(after.zoom, c.stored);
        EXPECT_EQ(state_->ui_scale.value, c.stored);
        EXPECT_EQ(after.min_width, c.min_w);
        EXPECT_EQ(after.min_height, c.min_h);
        EXPECT_EQ(after.inner.width, c.after.width);
        EXPECT_EQ(after.inner.height, c.after.height);
    }

    // A zoom the window refuses stores nothing; a minimum it refuses keeps the zoom.
    host_.scripted.fail_next("set_zoom", "no zoom here");
    // The last case left 1.5 in the state, and that is the value a refused zoom must leave in
    // place.
    const auto refused = call("set_ui_scale", R"({"scale": 1})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "no zoom here");
    EXPECT_EQ(state_->ui_scale.value, 1.5);
    host_.scripted.fail_next("set_min_inner_size", "no minimum");
    EXPECT_EQ(call("set_ui_scale", R"({"scale": 1})").payload, "no minimum");
    // The zoom and the stored scale are settled before the minimum is set, so an error from that
    // later step reaches the caller with 1.0 already in effect.
    EXPECT_EQ(state_->ui_scale.value, 1.0);
    EXPECT_EQ(host_.scripted.window().zoom, 1.0);
    EXPECT_EQ(call("set_ui_scale", "{}").payload,
              "invalid args `scale` for command `set_ui_scale`: command set_ui_scale missing "
              "required key scale");
}

// Follows one round trip: enter the mini layout, enter it again, leave it, leave it again. The
// saved flag decides whether a call moves the window or touches stay-on-top alone, so the exact
// list of calls is compared after each step.
TEST_F(WindowCommands, MiniLayoutRemembersTheFullLayoutOnceAndRestoresIt) {
    shell::ScriptedWindow w;
    w.position = {100, 50};
    w.inner = {1380, 880};
    w.fullscreen = true;
    w.maximized = true;
    host_.scripted.set_window(w);

    ASSERT_TRUE(call("set_window_mode", R"({"mini": true, "onTop": true})").ok);
    // Fullscreen and maximized are undone before any size is set. The mini window keeps the right
    // edge of the full one: 100 + 1380 - 420 = 1060, with y unchanged at 50. The minimum drops to
    // 400 by 480 ahead of the resize, because the full layout's minimum width of 1000 would not
    // admit a width of 420.
    EXPECT_EQ(
        changes(take_calls()),
        (std::vector<std::string>{"set_fullscreen false", "unmaximize",
                                  "set_min_inner_size 400.0 480.0", "set_inner_size 420.0 860.0",
                                  "set_outer_position 1060 50", "set_always_on_top true"}));
    const shell::WindowMemory memory = state_->window_memory.value;
    EXPECT_EQ(memory.saved, 1u);
    EXPECT_EQ(memory.x, 100);
    EXPECT_EQ(memory.width, 1380u);

    // Again in the mini layout: only the stay-on-top choice changes.
    ASSERT_TRUE(call("set_window_mode", R"({"mini": true, "onTop": false})").ok);
    // A second entry must not store the mini geometry over the remembered full one, or leaving
    // would restore a window of 420 by 860.
    EXPECT_EQ(changes(take_calls()), (std::vector<std::string>{"set_always_on_top false"}));

    // Back: on-top is always cleared, the geometry restored in physical pixels.
    ASSERT_TRUE(call("set_window_mode", R"({"mini": false, "onTop": true})").ok);
    // The remembered 1380 by 880 goes back as integers, with no scale factor applied, whereas the
    // minimum is again a logical size at interface scale 1.
    EXPECT_EQ(
        changes(take_calls()),
        (std::vector<std::string>{"set_always_on_top false", "set_inner_size_physical 1380 880",
                                  "set_min_inner_size 1000.0 620.0", "set_outer_position 100 50"}));
    EXPECT_EQ(state_->window_memory.value.saved, 0u);

    // Nothing remembered: only on-top is cleared.
    ASSERT_TRUE(call("set_window_mode", R"({"mini": false, "onTop": false})").ok);
    EXPECT_EQ(changes(take_calls()), (std::vector<std::string>{"set_always_on_top false"}));
}

TEST_F(WindowCommands, MiniLayoutEdgesAndFailures) {
    // A full layout pushed past the left edge, at display scale 2 and interface scale
    // 1.25: the mini window starts at 0, never left of it.
    shell::ScriptedWindow w;
    w.scale = 2;
    w.monitor = shell::WindowSize{3840, 2160};
    w.position = {-2000, 40};
    w.inner = {2000, 1200};
    host_.scripted.set_window(w);
    state_->ui_scale.value = 1.25;
    ASSERT_TRUE(call("set_window_mode", R"({"mini": true, "onTop": true})").ok);
    // The interface scale gives 400 * 1.25 = 500 by 600 for the minimum and 525 by 1075 for the
    // size, whose height is held to 2160 / 2 - 80 = 1000. The position is in physical pixels: the
    // right edge is at -2000 + 2000 = 0 and the mini window is 525 * 2 = 1050 wide, so x would be
    // -1050 and is raised to 0.
    EXPECT_EQ(changes(take_calls()),
              (std::vector<std::string>{"unmaximize", "set_min_inner_size 500.0 600.0",
                                        "set_inner_size 525.0 1000.0", "set_outer_position 0 40",
                                        "set_always_on_top true"}));

    // A step that fails rejects the call; geometry already remembered stays remembered,
    // and leaving clears the memory before the restore, so a failed restore is not
    // tried again.
    ASSERT_TRUE(call("set_window_mode", R"({"mini": false, "onTop": false})").ok);
    host_.scripted.fail_next("set_inner_size", "cannot resize");
    EXPECT_EQ(call("set_window_mode", R"({"mini": true, "onTop": true})").payload, "cannot resize");
    EXPECT_EQ(state_->window_memory.value.saved, 1u);
    host_.scripted.fail_next("set_inner_size_physical", "cannot restore");
    EXPECT_EQ(call("set_window_mode", R"({"mini": false, "onTop": true})").payload,
              "cannot restore");
    EXPECT_EQ(state_->window_memory.value.saved, 0u);
    // Empties the log of the two failed switches, so that the next comparison sees the calls of
    // the final switch alone.
    take_calls();
    ASSERT_TRUE(call("set_window_mode", R"({"mini": false, "onTop": true})").ok);
    EXPECT_EQ(changes(take_calls()), (std::vector<std::string>{"set_always_on_top false"}));
}

TEST_F(WindowCommands, PrivacySettingsOpenOnlyTheSoundSettingsForTheMicrophone) {
    // The name is matched exactly: a capital letter or a trailing space is enough to be turned
    // down, and the empty call log shows that the desktop was not asked at all.
    for (const char* what : {"Microphone", "camera", "microphone "}) {
        const auto a = call("open_privacy_settings", std::string(R"({"what": ")") + what + "\"}");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, "There's no setting for that here") << what;
    }
    EXPECT_TRUE(take_calls().empty());
    // No sound settings on this desktop.
    EXPECT_EQ(call("open_privacy_settings", R"({"what": "microphone"})").payload,
              "There's no setting for that here");
    shell::ScriptedWindow w;
    w.has_sound_settings = true;
    host_.scripted.set_window(w);
    const auto opened = call("open_privacy_settings", R"({"what": "microphone"})");
    EXPECT_TRUE(opened.ok);
    // A command with nothing to return answers with the JSON text null.
    EXPECT_EQ(opened.payload, "null");
    host_.scripted.fail_next("open_sound_settings", "Permission denied");
    EXPECT_EQ(call("open_privacy_settings", R"({"what": "microphone"})").payload,
              "Permission denied");
}

// Renders under way are asked to stop, so that none holds the exit.
TEST_F(WindowCommands, QuitSetsTheFlagAndExitsWithZero) {
    const auto quit = call("quit_app", R"({"trashTakes": false})");
    EXPECT_TRUE(quit.ok);
    EXPECT_TRUE(state_->quitting.load());
    EXPECT_TRUE(state_->render_stop.stop_requested());
    EXPECT_EQ(host_.exit_code.load(), 0);
    // Without trashTakes the take's row stays in the library; the next test expects the same count
    // to fall to 0.
    EXPECT_EQ(db::testing::count(*db_, "SELECT count(*) FROM samples WHERE source_id = 2"), 1);
}

// The take (sample 7) is a real file; the Trash is the one of a temporary home.
TEST_F(WindowCommands, QuitWithTrashTakesMovesThemFirstAndStaysWhenTheTrashRefuses) {
    // The temporary home has to be in place before anything is trashed, since the final check
    // looks for the file under its data folder. It lasts to the end of the test.
    test::ScopedHome home;
    state_->trash = std::make_shared<platform::desktop::GioTrash>();
    // A volume without a Trash of its own: GIO refuses to trash there.
    const fs::path shm = "/dev/shm";
    if (fs::is_directory(shm)) {
        // The process id keeps test runs going on at the same time from sharing one file.
        const fs::path stuck = shm / ("vesk-take-" + std::to_string(::getpid()) + ".wav");
        std::ofstream(stuck) << "take";
        db::testing::exec(*db_, "UPDATE samples SET path = '" + stuck.string() + "' WHERE id = 7");
        const auto refused = call("quit_app", R"({"trashTakes": true})");
        // Removed before the checks, so nothing is left behind in the shared folder whatever they
        // find.
        fs::remove(stuck);
        EXPECT_FALSE(refused.ok);
        // Only the beginning is compared, because the rest is the reason given for the refusal. A
        // refused Trash leaves the application running: no quitting flag, no stop for renders, and
        // the exit code still at -1.
        EXPECT_EQ(refused.payload.rfind("Couldn't move the takes to the Trash: ", 0), 0u)
            << refused.payload;
        EXPECT_FALSE(state_->quitting.load());
        EXPECT_FALSE(state_->render_stop.stop_requested());
        EXPECT_EQ(host_.exit_code.load(), -1);
    }

    const fs::path take = dir_.write("Takes/kick take.wav", "RIFF take");
    db::testing::exec(*db_, "UPDATE samples SET path = '" + take.string() + "' WHERE id = 7");
    const auto quit = call("quit_app", R"({"trashTakes": true})");
    EXPECT_TRUE(quit.ok) << quit.payload;
    EXPECT_TRUE(state_->quitting.load());
    EXPECT_EQ(host_.exit_code.load(), 0);
    // The take must be gone from its folder, present in the Trash under its own name, and its row
    // deleted from the library.
    EXPECT_FALSE(fs::exists(take));
    EXPECT_TRUE(fs::exists(home.data_home() / "Trash" / "files" / "kick take.wav"));
    EXPECT_EQ(db::testing::count(*db_, "SELECT count(*) FROM samples WHERE source_id = 2"), 0);
}

TEST(FontFamilies, MergeByLowerCasedNameInKeyOrder) {
    const std::vector<shell::FontFace> faces = {
        {"Zeta Sans", false}, {"  Mono Thing ", true}, {"mono thing", true}, {"ÉCOLE", false},
        {"école", true},      {".Hidden", true},       {"   ", true},        {"", false},
        {"Apex", true},       {"APEX", false},         {"Ünïcode", true},
    };
    // Names are trimmed before they are compared, so "  Mono Thing " and "mono thing" are one
    // family and a name of spaces counts as none. Lower-casing reaches beyond ASCII: "ÉCOLE" and
    // "école" merge too. One proportional face makes the family proportional, as with "Apex" and
    // "APEX".
    const auto families = font_families(faces);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& f : families)
        got.emplace_back(f.family, f.mono);
    // The keys sort by their bytes, not by a language's alphabet, which puts the accented names
    // after "zeta sans".
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{"Apex", false},
                                                              {"Mono Thing", true},
                                                              {"Zeta Sans", false},
                                                              {"ÉCOLE", false},
                                                              {"Ünïcode", true}}));
}

// The real font list, pointed at a folder of two installed families.
TEST_F(WindowCommands, InstalledFontsComeFromTheSystemFontList) {
    const fs::path fonts = "/usr/share/fonts/truetype/dejavu";
    if (!fs::exists(fonts / "DejaVuSans.ttf") || !fs::exists(fonts / "DejaVuSansMono.ttf"))
        GTEST_SKIP() << "no DejaVu fonts here";
    fs::create_directories(dir_ / "fonts");
    // The bold file is optional. When present it is a second face of DejaVu Sans and must not add
    // a family to the result.
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf"})
        if (fs::exists(fonts / f))
            fs::copy_file(fonts / f, dir_ / "fonts" / f);
    // The cache folder is inside the temporary folder as well, so the run leaves the user's own
    // font cache alone.
    const fs::path conf =
        dir_.write("fonts.conf", "<?xml version=\"1.0\"?><fontconfig><dir>"
                                     + (dir_ / "fonts").string() + "</dir><cachedir>"
                                     + (dir_ / "cache").string() + "</cachedir></fontconfig>");
    const char* old = std::getenv("FONTCONFIG_FILE");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
    // the variable.
    const std::string saved = old ? old : "";
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    const auto a = call("list_installed_fonts", "{}");
    // The variable belongs to the whole process. It is put back before the ASSERT, which would
    // leave the test early on failure; one that was unset is removed again rather than set to an
    // empty text.
    if (old) {
        setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    } else {
        unsetenv("FONTCONFIG_FILE");
    }
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.value(), nlohmann::json::parse(R"([{"family": "DejaVu Sans", "mono": false},
                                                   {"family": "DejaVu Sans Mono", "mono": true}])"));
}

}  // namespace
}  // namespace vesk::commands
