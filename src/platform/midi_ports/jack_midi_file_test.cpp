// A real MIDI file played by the engine to a synth's virtual port on a private JACK
// server, through the real RtMidi library: every note arrives, in order, none early.

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include "audio/audio_engine.hpp"
#include "audio/fake_output_device.hpp"
#include "midi/midi_writer.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "platform/midi_ports/rtmidi_ports.hpp"
#include "test_support/jack_server.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::platform::midi_ports {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Heard {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<unsigned char>> messages;
    std::vector<Clock::time_point> times;
    static void on_message(double, std::vector<unsigned char>* m, void* self) {
        auto* h = static_cast<Heard*>(self);
        std::lock_guard lock(h->mu);
        h->messages.push_back(*m);
        h->times.push_back(Clock::now());
        h->cv.notify_all();
    }
    // True once `n` messages have come.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return messages.size() >= n; });
    }
    void clear() {
        std::lock_guard lock(mu);
        messages.clear();
        times.clear();
    }
};

TEST(JackMidiFile, TheEnginePlaysAMidiFileToAJackPort) {
    test::JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    auto ports = std::make_shared<RtMidiPorts>(MidiApi::kJack);
    RtMidiIn synth(RtMidi::UNIX_JACK, "synth");
    Heard heard;
    synth.setCallback(&Heard::on_message, &heard);
    synth.openVirtualPort("in");

    vesk::test::TempDir dir;
    // Four notes a beat apart at 120 BPM, played at rate 2: 0.25 s apart.
    const records::SeqNote notes[] = {
        {60, 0, 0.5, 1.0f}, {62, 1, 0.5, 0.8f}, {64, 2, 0.5, 0.6f}, {65, 3, 0.5, 0.4f}};
    const auto bytes = midi::write_midi_file(notes, 4, 120, "Scale");
    const auto mid = dir / "scale.mid";
    std::ofstream(mid, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> statuses;
    auto fake = std::make_shared<audio::FakeOutputDevice>(
        std::vector<audio::FakeOutputDevice::Device>{}, std::nullopt);
    auto handle = audio::start_audio_engine(
        std::nullopt, 1.0f,
        [&](std::string_view payload) {
            std::lock_guard lock(mu);
            statuses.emplace_back(payload);
            cv.notify_all();
        },
        nullptr, audio::EngineEnvironment{fake, nullptr, ports});
    ASSERT_TRUE(handle);
    // MIDI out closes its port before the JACK server stops, also when a check fails.
    struct Release {
        midi_out::MidiOutSender sender;
        ~Release() { midi_out::release_midi_out(sender, 3s); }
    } release{handle->midi_out};
    const records::MidiOutput output{true, std::string("synth:in"), 2};
    ASSERT_TRUE(midi_out::set_midi_out(handle->midi_out, output));
    audio::send_engine_command(*handle, audio::SetMidiOutput{output});
    // The port opens on first use, after the play's timeline has begun, so on a slow
    // machine its opening would hold back the first note alone. The test chord opens it;
    // its three notes and their note-offs have come before the file plays.
    ASSERT_TRUE(midi_out::test_midi_out(handle->midi_out));
    ASSERT_TRUE(heard.wait_for(6));
    heard.clear();
    audio::Play play;
    play.path = mid;
    play.id = 8;
    play.params.rate = 2.0;
    play.kit = audio::PlayKit{};
    const Clock::time_point sent = Clock::now();
    audio::send_engine_command(*handle, play);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] {
            return !statuses.empty() && statuses.back().find("\"ended\"") != std::string::npos;
        })) << (statuses.empty() ? "no status" : statuses.back());
    }
    // The last note-off's trip through JACK.
    EXPECT_TRUE(heard.wait_for(8));
    std::lock_guard lock(heard.mu);
    const std::vector<std::vector<unsigned char>> want = {
        {0x91, 60, 127}, {0x81, 60, 0}, {0x91, 62, 102}, {0x81, 62, 0},
        {0x91, 64, 76},  {0x81, 64, 0}, {0x91, 65, 51},  {0x81, 65, 0}};
    ASSERT_EQ(heard.messages, want);
    // No note-on before its beat: the k-th comes k * 0.25 s after the play was sent at
    // the soonest (less the half millisecond MIDI out sends ahead). A busy machine can
    // only make notes later; when they go out exactly is checked against a set clock in
    // MIDI out's own tests.
    for (std::size_t k = 0; k < 8; k += 2) {
        const double after = std::chrono::duration<double>(heard.times[k] - sent).count();
        EXPECT_GE(after, 0.25 * static_cast<double>(k / 2) - 0.001) << k;
    }
}

}  // namespace
}  // namespace vesk::platform::midi_ports
