// The real RtMidi library against a private JACK server: a DAW's virtual port sends
// clock and notes to the follower, and MIDI out plays its test chord to a synth's
// virtual port.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include "midi_clock/clock_follower.hpp"
#include "midi_clock/clock_setting.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "midi_out/midi_output_setting.hpp"
#include "platform/midi_ports/rtmidi_ports.hpp"
#include "test_support/jack_server.hpp"

namespace vesk::platform::midi_ports {
namespace {

using namespace std::chrono_literals;

// Collects what the synth's port receives. RtMidi delivers messages on a thread of its own while
// the test reads them, so both sides take the mutex.
struct Received {
    std::mutex mu;
    std::vector<std::vector<unsigned char>> messages;

    // Static because RtMidi takes a plain function pointer; the object comes back through the
    // user-data argument. The message is copied, as its vector belongs to RtMidi.
    static void on_message(double, std::vector<unsigned char>* m, void* self) {
        auto* r = static_cast<Received*>(self);
        std::lock_guard lock(r->mu);
        r->messages.push_back(*m);
    }
    std::size_t size() {
        std::lock_guard lock(mu);
        return messages.size();
    }
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(JackEndToEnd, FollowsAClockAt120AndPlaysToANamedPort) {
    test::JackServer server;  // first: RtMidi's JACK virtual ports need a server
    ASSERT_TRUE(server.ready()) << server.log();
    auto ports = std::make_shared<RtMidiPorts>(MidiApi::kJack);

    RtMidiOut daw(RtMidi::UNIX_JACK, "daw");
    daw.openVirtualPort("clock");
    RtMidiIn synth(RtMidi::UNIX_JACK, "synth");
    Received at_synth;
    synth.setCallback(&Received::on_message, &at_synth);
    synth.openVirtualPort("in");

    // JACK names a port "client:port", so the client "daw" with its port "clock" is listed as
    // "daw:clock".
    ASSERT_TRUE(contains(midi_clock::midi_input_port_names(*ports), "daw:clock"));
    ASSERT_TRUE(contains(midi_out::midi_output_port_names(*ports), "synth:in"));

    // The follower.
    std::mutex mu;
    std::vector<std::string> tempo_events;
    auto follower = midi_clock::start_clock_follower(ports, {[&](std::string_view p) {
                                                                 std::lock_guard lock(mu);
                                                                 tempo_events.emplace_back(p);
                                                             },
                                                             [](std::string_view) {
                                                             }});
    ASSERT_TRUE(midi_clock::apply_midi_clock(follower, {true, "daw:clock"}));
    EXPECT_EQ(midi_clock::clock_follower_status(follower).state, records::DawClockState::kWaiting);

    // The DAW starts and sends clock at 120 BPM, with a note on every beat.
    const std::vector<unsigned char> start = {0xFA}, tick = {0xF8}, note_on = {0x90, 60, 100},
                                     note_off = {0x80, 60, 0};
    daw.sendMessage(&start);
    const auto began = std::chrono::steady_clock::now();
    // Clock runs at 24 ticks per beat, so a tick lasts 60,000,000 / (24 * 120) = 20,833.3 µs and a
    // beat 0.5 s.
    const auto interval = std::chrono::duration<double, std::micro>(2'500'000.0 / 120);
    for (int i = 0; i < 24 * 40; ++i) {  // at most 20 s
        // Each tick has a deadline counted from `began`, so a late wakeup delays one tick and
        // doesn't add up into a slower tempo.
        std::this_thread::sleep_until(
            began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval * i));
        daw.sendMessage(&tick);
        if (i % 24 == 0)
            daw.sendMessage(&note_on);
        if (i % 24 == 12)
            daw.sendMessage(&note_off);
        // Looked at on the last tick of a beat, after the note-off at tick 12, so leaving the loop
        // here leaves no note sounding.
        if (i % 24 == 23 && midi_clock::clock_follower_status(follower).bpm)
            break;
    }
    const auto status = midi_clock::clock_follower_status(follower);
    EXPECT_EQ(status.state, records::DawClockState::kRunning);
    ASSERT_TRUE(status.bpm) << "no tempo reported";
    EXPECT_NEAR(*status.bpm, 120.0, 1.0);
    {
        std::lock_guard lock(mu);
        EXPECT_FALSE(tempo_events.empty());
    }
    midi_clock::stop_clock_follower(follower);

    // MIDI out plays its test chord to the synth's port.
    auto [notices, notice_rx] = base::make_channel<midi_out::MidiOutNotice>();
    auto midi_out = midi_out::start_midi_out(std::move(notices), [ports](const auto& name) {
        return midi_out::open_midi_out_port(*ports, name);
    });
    // Channel 3 is sent as 2 in the low half of the status byte, hence 0x92 for note-on and 0x82
    // for note-off in the expected chord.
    ASSERT_TRUE(midi_out::set_midi_out(midi_out, {true, "synth:in", 3}));
    ASSERT_TRUE(midi_out::test_midi_out(midi_out));
    // Waits at most 200 * 10 ms = 2 s for three note-ons and three note-offs. Running out of time
    // isn't checked here; the comparison at the end fails then.
    for (int i = 0; i < 200 && at_synth.size() < 6; ++i)
        std::this_thread::sleep_for(10ms);
    // MIDI out is released before the messages are compared, and while the JACK server, declared
    // first, is still running.
    midi_out::release_midi_out(midi_out);
    std::lock_guard lock(at_synth.mu);
    const std::vector<std::vector<unsigned char>> chord = {{0x92, 60, 96}, {0x92, 64, 96},
                                                           {0x92, 67, 96}, {0x82, 60, 0},
                                                           {0x82, 64, 0},  {0x82, 67, 0}};
    EXPECT_EQ(at_synth.messages, chord);
}

}  // namespace
}  // namespace vesk::platform::midi_ports
