/*
 * Checks the setting functions against a scripted set of ports, so no MIDI system is needed. The
 * tests compare whole messages, since those are what the user reads. They also pin down when ports
 * are listed and how stored text falls back to the default.
 */
#include "midi_out/midi_output_setting.hpp"

#include <gtest/gtest.h>

#include "midi_out/fake_out_ports.hpp"

namespace vesk::midi_out {
namespace {

using records::MidiOutput;
using testing::FakeOutPorts;

// Written out in full instead of calling port_not_found_message, so a change to that wording makes
// the tests fail.
const std::string kNotFoundSynth =
    "Couldn't find the MIDI port \u201cSynth\u201d. Is it connected, and is the app that "
    "makes it running?";

TEST(MidiOutputSetting, ValidationTable) {
    FakeOutPorts ports;
    ports.shared()->ports = {std::string("Midi Through:Midi Through Port-0"),
                             std::string("Synth B")};
    struct Case {
        bool enabled;
        const char* port;      // null: none
        int channel;           // -1: none
        std::string expected;  // empty: accepted
    };
    const std::string range(kChannelRangeMessage);
    const std::vector<Case> cases = {
        {false, nullptr, 0, range},  // refused also when turning MIDI out off
        {false, nullptr, 17, range},
        {true, "Synth B", 0, range},
        {false, nullptr, 1, ""},
        {false, "Gone", 16, ""},
        {true, nullptr, 1, std::string(kNoOutputPortMessage)},
        {true, "Synth B", -1, ""},
        {true, "Synth B", 16, ""},
        {true, "Synth", 1, kNotFoundSynth},  // byte-for-byte names only
        {true, "synth b", 1, port_not_found_message("synth b")},
    };
    for (const Case& c : cases) {
        MidiOutput output;
        output.enabled = c.enabled;
        if (c.port)
            output.port = c.port;
        // Only a negative number means no channel; 0 goes through as a real channel so that the
        // range check can refuse it.
        output.channel = c.channel < 0
                             ? std::nullopt
                             : std::optional<std::uint8_t>(static_cast<std::uint8_t>(c.channel));
        auto result = validate_midi_output(output, ports);
        // Success becomes an empty string, so one comparison covers accepted and refused rows. The
        // serialized setting printed on failure tells which row it was.
        EXPECT_EQ(result ? std::string() : result.error().message, c.expected)
            << records::serialize_midi_output(output);
    }
}

TEST(MidiOutputSetting, DisablingNeverListsPorts) {
    FakeOutPorts ports;
    ASSERT_TRUE(validate_midi_output({false, "Anything", 3}, ports));
    // Validation returns before it asks for the names, so the count of listings stays at 0.
    EXPECT_EQ(ports.shared()->lists, 0);
}

TEST(MidiOutputSetting, PortNamesOnceEachInSystemOrder) {
    FakeOutPorts ports;
    // The nullopt is a port with an unreadable name. It is skipped, and the second "B" adds
    // nothing, which leaves B and A in the order they first appear.
    ports.shared()->ports = {std::string("B"), std::nullopt, std::string("A"), std::string("B")};
    EXPECT_EQ(midi_output_port_names(ports), (std::vector<std::string>{"B", "A"}));
}

TEST(MidiOutputSetting, OpenFailuresSpeakToTheUser) {
    FakeOutPorts ports;
    ports.shared()->ports = {std::string("Synth B")};
    // The port stays in the list but can't be opened, which tells a refused open apart from a
    // missing port.
    ports.shared()->refuse_open = {"Synth B"};
    auto no_name = open_midi_out_port(ports, std::nullopt);
    ASSERT_FALSE(no_name);
    EXPECT_EQ(no_name.error().message, kNoOutputPortMessage);
    auto missing = open_midi_out_port(ports, std::string("Synth"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, kNotFoundSynth);
    auto refused = open_midi_out_port(ports, std::string("Synth B"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Couldn't open the MIDI port \u201cSynth B\u201d: port is busy");

    ports.shared()->refuse_open.clear();
    auto opened = open_midi_out_port(ports, std::string("Synth B"));
    ASSERT_TRUE(opened);
    // The single entry is the connection name passed to the layer, not the port's name; the failed
    // attempts above left no entry.
    EXPECT_EQ(ports.shared()->opened, (std::vector<std::string>{"Brimloft Rururazer"}));
}

TEST(MidiOutputSetting, UnreadableStoredTextGivesTheDefault) {
    const MidiOutput fallback{false, std::nullopt, 1};
    EXPECT_EQ(read_midi_output_setting(std::nullopt), fallback);
    EXPECT_EQ(read_midi_output_setting("{not json"), fallback);
    // A null channel in readable text stays "no channel" and isn't replaced by the default 1.
    EXPECT_EQ(read_midi_output_setting(R"({"enabled":true,"port":"Synth B","channel":null})"),
              (MidiOutput{true, "Synth B", std::nullopt}));
}

}  // namespace
}  // namespace vesk::midi_out
