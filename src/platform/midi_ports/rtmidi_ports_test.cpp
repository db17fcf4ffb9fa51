/*
 * Checks the parts of the RtMidi port layer that need no MIDI hardware: how listed names are
 * shortened, and what callers get when there is no ALSA sequencer.
 */
#include "platform/midi_ports/rtmidi_ports.hpp"

#include <filesystem>

#include <gtest/gtest.h>

namespace vesk::platform::midi_ports {
namespace {

TEST(RtMidiPorts, StoredNamesLeaveOutTheChangingNumbers) {
    // The names that stay unchanged each miss part of the " <digits>:<digits>" ending: "Port :3"
    // has no client number, and "14:0" has no space before it.
    const std::pair<std::string, std::string> cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"USB Keys:USB Keys MIDI 1 24:0", "USB Keys:USB Keys MIDI 1"},
        {"Synth 128:12", "Synth"},
        {"daw:clock", "daw:clock"},  // JACK names carry no numbers
        {"Port 1", "Port 1"},
        {"Port 1:", "Port 1:"},
        {"Port :3", "Port :3"},
        {"14:0", "14:0"},
        {"", ""},
    };
    for (const auto& [listed, stored] : cases)
        EXPECT_EQ(stable_port_name(listed), stored) << listed;
}

// Four calls fail but one line is expected. The report is made once per process, so this test
// needs to be the first to cause it, with the capture already running.
TEST(RtMidiPorts, NoSequencerMeansNoPortsAndOneLineOfOurs) {
    if (std::filesystem::exists("/dev/snd/seq"))
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    testing::internal::CaptureStderr();
    RtMidiPorts ports(MidiApi::kAlsa);
    EXPECT_TRUE(ports.output_ports().empty());
    EXPECT_TRUE(ports.input_ports().empty());
    auto out = ports.open_output("Synth", "Brimloft Rururazer");
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().not_found);
    auto in = ports.open_input("DAW", "Brimloft Rururazer", [](auto, auto) {});
    ASSERT_FALSE(in);
    EXPECT_TRUE(in.error().not_found);
    // Neither the ALSA library's nor RtMidi's own lines: one of ours, once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vesk: MIDI ports aren't available: this machine has no ALSA sequencer "
              "(/dev/snd/seq: No such file or directory)\n");
}

}  // namespace
}  // namespace vesk::platform::midi_ports
