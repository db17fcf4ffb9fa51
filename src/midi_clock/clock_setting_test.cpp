/*
 * Checks validation, port listing and the reading of stored text against one scripted port list;
 * an empty expected string stands for success.
 */
#include "midi_clock/clock_setting.hpp"

#include <gtest/gtest.h>

#include "midi_clock/fake_in_ports.hpp"

namespace vesk::midi_clock {
namespace {

TEST(ClockSetting, ValidationTable) {
    testing::FakeInPorts ports;
    // One port's name is unreadable and another appears twice, so the listing at the end must
    // reduce three ports to one name.
    ports.shared()->ports = {std::string("DAW:clock out"), std::nullopt,
                             std::string("DAW:clock out")};
    struct Case {
        bool follow;
        const char* port;
        std::string expected;
    };
    // The port matters only while following is on, so the first two cases pass. "DAW" fails
    // although "DAW:clock out" starts with it, since the whole name must match.
    const std::vector<Case> cases = {
        {false, nullptr, ""},
        {false, "Gone", ""},
        {true, nullptr, std::string(kNoInputPortMessage)},
        {true, "DAW:clock out", ""},
        {true, "DAW", midi::port_not_found_message("DAW")},
    };
    for (const Case& c : cases) {
        records::MidiClock clock;
        clock.follow = c.follow;
        if (c.port)
            clock.port = c.port;
        auto result = validate_midi_clock(clock, ports);
        EXPECT_EQ(result ? std::string() : result.error().message, c.expected)
            << records::serialize_midi_clock(clock);
    }
    EXPECT_EQ(midi_input_port_names(ports), (std::vector<std::string>{"DAW:clock out"}));
    EXPECT_EQ(midi::port_not_found_message("DAW"),
              "Couldn't find the MIDI port \u201cDAW\u201d. Is it connected, and is the app "
              "that makes it running?");
    EXPECT_EQ(read_midi_clock_setting("nonsense"), records::MidiClock{});
    EXPECT_EQ(read_midi_clock_setting(R"({"follow":true,"port":"DAW:clock out"})"),
              (records::MidiClock{true, "DAW:clock out"}));
}

}  // namespace
}  // namespace vesk::midi_clock
