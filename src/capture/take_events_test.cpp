/*
 * Pins down the exact text the page and the user get from take capture. One test compares whole
 * JSON strings, so key names, key order and number format all count; another feeds sound server
 * errors through microphone_error_message; the last covers the label, file name and folder helpers
 * used when a take is saved. The cases share no state and touch no disk.
 */
#include "capture/take_events.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "capture/take_names.hpp"

namespace vesk::capture {
namespace {

TEST(TakeEvents, StatusAndNoticesAsThePageReadsThem) {
    TakeStatus s;
    s.state = records::CaptureState::kRecording;
    s.source = "Desktop audio";
    // JSON has no way to write infinity, so the expected text carries null for the level.
    s.level = std::numeric_limits<float>::infinity();
    s.bars = {0.5f, 1.0f};
    s.takes = 3;
    json::Writer w;
    write_json(w, s);
    EXPECT_EQ(w.take(),
              "{\"state\":\"recording\",\"source\":\"Desktop audio\",\"seconds\":0.0,\"level\":"
              "null,\"bars\":[0.5,1.0],\"threshold\":0.0,\"floor\":0.0,\"silentFor\":0.0,"
              "\"clipped\":false,"
              "\"takes\":3,\"nothingYet\":false}");
    json::Writer n;
    write_json(n, ArmNotice{"No audio input found.", std::nullopt});
    EXPECT_EQ(n.take(), "{\"message\":\"No audio input found.\",\"settings\":null}");
}

TEST(TakeEvents, ServerErrorsBecomeTheUsersSentence) {
    struct Case {
        std::string error;
        std::string message;
        std::optional<std::string> settings;
    };
    // The order of matching matters: "no permission, and in use" fits two rules and must give the
    // permission sentence. Mixed case shows that matching ignores case, while the last entry shows
    // that the fallback quotes the error with its own capitals.
    const std::vector<Case> cases = {
        {"Access Is Denied", "Brimloft Rururazer needs permission to record from Mic.",
         "microphone"},
        {"Access denied", "Brimloft Rururazer needs permission to record from Mic.", "microphone"},
        {"no permission, and in use", "Brimloft Rururazer needs permission to record from Mic.",
         "microphone"},
        {"EXCLUSIVE mode",
         "Couldn't open Mic: another app is using it exclusively (probably your DAW). Try "
         "recording your DAW's output with Everything you hear.",
         std::nullopt},
        {"Device or resource busy",
         "Couldn't open Mic: another app is using it exclusively (probably your DAW). Try "
         "recording your DAW's output with Everything you hear.",
         std::nullopt},
        {"It is No Longer there", "Mic isn't connected.", std::nullopt},
        {"No such entity", "Mic isn't connected.", std::nullopt},
        {"Timeout Happened", "Couldn't open Mic: Timeout Happened", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(microphone_error_message("Mic", c.error), (ArmNotice{c.message, c.settings}))
            << c.error;
}

TEST(TakeNames, LabelsAreCleanedAndTheClockWrapsIntoOneDay) {
    struct Case {
        std::string label, cleaned;
    };
    // In "../.." the slash becomes a blank, and then only dots and blanks are left to trim, so the
    // default name steps in. Each invalid byte turns into one three-byte replacement character.
    for (const Case& c : {Case{"Desktop audio", "Desktop audio"}, Case{"../..", "Take"},
                          Case{"a/b\\c:d*e?f\"g<h>i|j", "a b c d e f g h i j"},
                          Case{" .hidden. ", "hidden"}, Case{std::string("x\n\ty\x7f"), "x y"},
                          Case{"", "Take"}, Case{std::string(200, 'a'), std::string(120, 'a')},
                          Case{"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"}})
        EXPECT_EQ(clean_take_label(c.label), c.cleaned) << c.label;
    using namespace std::chrono;
    // 1704067200 is a midnight in UTC, so the time of day is 09:05:07.
    const auto at = system_clock::time_point(seconds(1704067200 + 9 * 3600 + 5 * 60 + 7));
    EXPECT_EQ(take_file_name("Desktop audio", at, 0), "Desktop audio 09.05.07.wav");
    // Ten hours back from 09:05:07 crosses midnight, giving 23.05.07 of the day before.
    EXPECT_EQ(take_file_name("Desktop audio", at, -600), "Desktop audio 23.05.07.wav");
    // A time before the epoch counts as 0, and the 60 minute offset then gives 01.00.00.
    EXPECT_EQ(take_file_name("x", system_clock::time_point(seconds(-5)), 60), "x 01.00.00.wav");
    EXPECT_TRUE(lies_directly_in("/t/Takes", "/t/Takes/a.wav"));
    EXPECT_FALSE(lies_directly_in("/t/Takes", "/t/Takes/../a.wav"));
    EXPECT_FALSE(lies_directly_in("/t/Takes", "/t/Takes/sub/a.wav"));
}

}  // namespace
}  // namespace vesk::capture
