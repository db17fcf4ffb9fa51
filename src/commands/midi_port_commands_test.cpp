// The MIDI port commands over the real clock follower and MIDI-out threads on scripted
// port layers, with scripted threads where a test must control their answers, and one
// run against a private JACK server.

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <rtmidi/RtMidi.h>

#include "db/settings.hpp"
#include "midi_clock/clock_setting.hpp"
#include "midi_clock/fake_in_ports.hpp"
#include "midi_out/fake_out_ports.hpp"
#include "platform/midi_ports/rtmidi_ports.hpp"
#include "records/midi_settings.hpp"
#include "test_support/jack_server.hpp"
#include "test_support/transport_state.hpp"

namespace vesk::commands::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Bytes = midi_out::testing::Bytes;

const char* const kClockSetting = R"({"follow":true,"port":"DAW:clock"})";
const char* const kOutputSetting = R"({"enabled":true,"port":"Synth:in","channel":3})";

std::vector<Bytes> chord(std::uint8_t channel_index) {
    const std::uint8_t on = static_cast<std::uint8_t>(0x90 | channel_index),
                       off = static_cast<std::uint8_t>(0x80 | channel_index);
    return {{on, 60, 96}, {on, 64, 96}, {on, 67, 96}, {off, 60, 0}, {off, 64, 0}, {off, 67, 0}};
}

// The real threads: the follower on scripted input ports, MIDI out on scripted output
// ports, and a bare engine channel that shows what the engine is told.
class MidiPortTest : public TransportFixture {
  protected:
    void SetUp() override {
        TransportFixture::SetUp();
        in_->shared()->ports = {std::string("DAW:clock"), std::nullopt, std::string("DAW:clock"),
                                std::string("Other")};
        out_->shared()->ports = {std::string("Synth:in"), std::string("Synth B"),
                                 std::string("Synth:in")};
        follower_ = midi_clock::start_clock_follower(in_, {[](std::string_view) {},
                                                           [](std::string_view) {
                                                           }});
        auto [notices, notice_rx] = base::make_channel<midi_out::MidiOutNotice>();
        notice_rx_ = std::move(notice_rx);
        engine_.handle.midi_out = midi_out::start_midi_out(
            std::move(notices), [ports = out_](const std::optional<std::string>& name) {
                return midi_out::open_midi_out_port(*ports, name);
            });
        start(engine_.handle, follower_, shell::StartupDevices{nullptr, out_, in_, nullptr});
    }
    void TearDown() override {
        midi_clock::stop_clock_follower(follower_);
        midi_out::release_midi_out(engine_.handle.midi_out);
    }

    // Both threads configured and both settings stored by the commands themselves.
    void configure_both() {
        EXPECT_EQ(ok("set_midi_clock", std::string(R"({"clock": )") + kClockSetting + "}"), json());
        EXPECT_EQ(ok("set_midi_output", std::string(R"({"output": )") + kOutputSetting + "}"),
                  json());
        ASSERT_TRUE(engine_.next());  // SetMidiOutput
    }

    // The test chord as the scripted port received it (all six notes, 0.7 s apart).
    std::vector<Bytes> test_chord() {
        out_->take_sent();
        if (!run("test_midi_output", "{}").ok)
            return {};
        std::vector<Bytes> sent;
        for (int i = 0; i < 300 && sent.size() < 6; ++i) {
            std::this_thread::sleep_for(10ms);
            for (auto& b : out_->take_sent())
                sent.push_back(std::move(b));
        }
        return sent;
    }

    std::string last_open() {
        std::lock_guard lock(in_->shared()->mu);
        return in_->shared()->opens.empty() ? "" : in_->shared()->opens.back();
    }
    int listening() {
        std::lock_guard lock(in_->shared()->mu);
        return in_->shared()->open_connections;
    }

    std::shared_ptr<midi_clock::testing::FakeInPorts> in_ =
        std::make_shared<midi_clock::testing::FakeInPorts>();
    std::shared_ptr<midi_out::testing::FakeOutPorts> out_ =
        std::make_shared<midi_out::testing::FakeOutPorts>();
    midi_clock::ClockFollowerHandle follower_;
    EngineChannel engine_ = engine_channel();
    std::optional<base::Receiver<midi_out::MidiOutNotice>> notice_rx_;
};

// Each name once in the system's order, unreadable names left out; "current" is the
// stored setting even for a port that is gone.
TEST_F(MidiPortTest, ListsThePortsWithTheStoredSettings) {
    EXPECT_EQ(ok("midi_inputs", "{}"),
              json::parse(R"({"ports": ["DAW:clock", "Other"], "ownPort": false,
                 "current": {"follow": false, "port": null},
                 "status": {"state": "off", "bpm": null}})"));
    EXPECT_EQ(ok("midi_outputs", "{}"),
              json::parse(R"({"ports": ["Synth:in", "Synth B"], "ownPort": false,
                 "current": {"enabled": false, "port": null, "channel": 1}})"));

    ASSERT_TRUE(
        db::set_setting(*db_, "midi_clock", std::string(R"({"follow":true,"port":"Gone"})")));
    ASSERT_TRUE(db::set_setting(*db_, "midi_output", std::string(R"([true,"Gone",null])")));
    EXPECT_EQ(ok("midi_inputs", "{}")["current"],
              json::parse(R"({"follow": true, "port": "Gone"})"));
    EXPECT_EQ(ok("midi_outputs", "{}")["current"],
              json::parse(R"({"enabled": true, "port": "Gone", "channel": null})"));
}

TEST_F(MidiPortTest, SettingsReachTheirThreadsAndAreStored) {
    EXPECT_EQ(fails("test_midi_output", "{}"), "Turn on MIDI out first");
    configure_both();

    EXPECT_EQ(setting("midi_clock"), kClockSetting);
    EXPECT_EQ(last_open(), "DAW:clock");
    EXPECT_EQ(ok("midi_inputs", "{}")["status"],
              json::parse(R"({"state": "waiting", "bpm": null})"));
    EXPECT_EQ(ok("midi_inputs", "{}")["current"],
              json::parse(R"({"follow": true, "port": "DAW:clock"})"));

    EXPECT_EQ(setting("midi_output"), kOutputSetting);
    EXPECT_EQ(test_chord(), chord(2));  // channel 3, on the port opened when first needed
    {
        std::lock_guard lock(out_->shared()->mu);
        EXPECT_EQ(out_->shared()->opened, std::vector<std::string>{"Brimloft Rururazer"});
    }

    // Not following passes whatever port it names, which is kept as sent.
    ok("set_midi_clock", R"({"clock": {"follow": false, "port": "Not Listed"}})");
    EXPECT_EQ(setting("midi_clock"), R"({"follow":false,"port":"Not Listed"})");
    EXPECT_EQ(listening(), 0);
    EXPECT_EQ(ok("midi_inputs", "{}")["status"]["state"], "off");

    // Off with no channel: each note keeps the file's channel.
    ok("set_midi_output", R"({"output": {"enabled": false, "port": null, "channel": null}})");
    EXPECT_EQ(setting("midi_output"), R"({"enabled":false,"port":null,"channel":null})");
    auto told = engine_.next();
    ASSERT_TRUE(told && std::holds_alternative<audio::SetMidiOutput>(*told));
    EXPECT_EQ(std::get<audio::SetMidiOutput>(*told).output,
              (records::MidiOutput{false, std::nullopt, std::nullopt}));
    EXPECT_EQ(fails("test_midi_output", "{}"), "Turn on MIDI out first");
}

// A refused setting changes nothing: the threads keep (or get back) the stored one,
// the setting stays, and the engine is not told.
TEST_F(MidiPortTest, ARefusedSettingLeavesThreadsAndStoreAsTheyWere) {
    configure_both();
    {
        std::scoped_lock lock(in_->shared()->mu, out_->shared()->mu);
        in_->shared()->refuse_open = {"Other"};
        out_->shared()->refuse_open = {"Synth B"};
    }
    const struct {
        const char* command;
        const char* args;
        std::string sentence;
    } cases[] = {
        {"set_midi_clock", R"({"clock": {"follow": true, "port": null}})",
         std::string(midi_clock::kNoInputPortMessage)},
        {"set_midi_clock", R"({"clock": {"follow": true, "port": "daw:clock"}})",
         midi::port_not_found_message("daw:clock")},
        {"set_midi_clock", R"({"clock": {"follow": true, "port": "Other"}})",
         "Couldn't listen to the MIDI port \u201cOther\u201d: port is busy"},
        {"set_midi_output", R"({"output": {"enabled": false, "port": null, "channel": 0}})",
         "MIDI channels go from 1 to 16"},
        {"set_midi_output", R"({"output": {"enabled": true, "port": "Synth:in", "channel": 17}})",
         "MIDI channels go from 1 to 16"},
        {"set_midi_output", R"({"output": {"enabled": true, "port": null, "channel": 1}})",
         std::string(midi_out::kNoOutputPortMessage)},
        {"set_midi_output", R"({"output": {"enabled": true, "port": "synth:in", "channel": 1}})",
         midi_out::port_not_found_message("synth:in")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fails(c.command, c.args), c.sentence) << c.args;
        EXPECT_EQ(setting("midi_clock"), kClockSetting) << c.args;
        EXPECT_EQ(setting("midi_output"), kOutputSetting) << c.args;
        EXPECT_FALSE(engine_.next()) << c.args;
        EXPECT_EQ(last_open(), "DAW:clock") << c.args;
        EXPECT_EQ(listening(), 1) << c.args;
    }
    EXPECT_EQ(test_chord(), chord(2));

    // MIDI out opens a named port when first needed, so a busy one shows in the test.
    ok("set_midi_output", R"({"output": {"enabled": true, "port": "Synth B", "channel": 1}})");
    EXPECT_EQ(fails("test_midi_output", "{}"),
              "Couldn't open the MIDI port \u201cSynth B\u201d: port is busy");
}

// A store that fails hands the stored setting back to the thread before rejecting, so
// thread, setting and interface agree; the engine is not told.
TEST_F(MidiPortTest, AFailedStoreHandsTheStoredSettingBack) {
    configure_both();
    freeze_settings();
    EXPECT_EQ(fails("set_midi_clock", R"({"clock": {"follow": true, "port": "Other"}})"),
              "settings are read-only");
    EXPECT_EQ(last_open(), "DAW:clock");
    EXPECT_EQ(listening(), 1);
    EXPECT_EQ(fails("set_midi_output",
                    R"({"output": {"enabled": true, "port": "Synth B", "channel": 1}})"),
              "settings are read-only");
    EXPECT_FALSE(engine_.next());
    EXPECT_EQ(test_chord(), chord(2));
    EXPECT_EQ(setting("midi_clock"), kClockSetting);
    EXPECT_EQ(setting("midi_output"), kOutputSetting);
}

// Threads that have ended answer with their sentence at once; the listings still work.
TEST_F(TransportFixture, ThreadsThatHaveEndedAnswerWithTheirSentence) {
    start(engine_channel().handle, {}, shell::StartupDevices{});
    const std::string follower(midi_clock::kFollowerNotRespondingMessage),
        midi_out(midi_out::kMidiOutNotRespondingMessage);
    EXPECT_EQ(fails("set_midi_clock", R"({"clock": {"follow": false, "port": null}})"), follower);
    EXPECT_EQ(fails("set_midi_output", R"({"output": {"enabled": false}})"), midi_out);
    EXPECT_EQ(fails("test_midi_output", "{}"), midi_out);
    EXPECT_EQ(setting("midi_clock"), std::nullopt);
    EXPECT_EQ(setting("midi_output"), std::nullopt);
    EXPECT_EQ(ok("midi_inputs", "{}"), json::parse(R"({"ports": [], "ownPort": false,
                 "current": {"follow": false, "port": null},
                 "status": {"state": "off", "bpm": null}})"));
    EXPECT_EQ(ok("midi_outputs", "{}")["ports"], json::array());
}

// A follower that does not answer within 3 s: the timeout sentence, nothing stored,
// and the stored clock is handed to it again.
TEST_F(TransportFixture, AFollowerThatDoesNotAnswerGetsTheStoredClockBack) {
    auto [control, requests] = base::make_channel<midi_clock::ClockFollowerMsg>();
    auto ports = std::make_shared<midi_clock::testing::FakeInPorts>();
    ports->shared()->ports = {std::string("DAW:clock")};
    start(engine_channel().handle,
          {std::move(control), std::make_shared<midi_clock::SharedClockStatus>()},
          shell::StartupDevices{nullptr, nullptr, ports, nullptr});
    ASSERT_TRUE(
        db::set_setting(*db_, "midi_clock", std::string(R"({"follow":false,"port":"Old"})")));

    std::optional<records::MidiClock> first, restored;
    std::thread follower([&, rx = std::move(requests)]() mutable {
        auto a = rx.recv_timeout(10s);  // never answered: its reply is held until the end
        if (!a)
            return;
        auto held = std::get<midi_clock::clock_msg::Apply>(std::move(*a));
        first = held.clock;
        auto b = rx.recv_timeout(10s);
        if (!b)
            return;
        auto restore = std::get<midi_clock::clock_msg::Apply>(std::move(*b));
        restored = restore.clock;
        restore.reply->send({});
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(fails("set_midi_clock", R"({"clock": {"follow": true, "port": "DAW:clock"}})"),
              midi_clock::kFollowerNotRespondingMessage);
    EXPECT_GE(std::chrono::steady_clock::now() - began, 3s);
    follower.join();
    EXPECT_EQ(first, (records::MidiClock{true, "DAW:clock"}));
    EXPECT_EQ(restored, (records::MidiClock{false, "Old"}));
    EXPECT_EQ(setting("midi_clock"), R"({"follow":false,"port":"Old"})");
}

// The MIDI-out thread refuses an output: its text, the stored output handed back to
// it, nothing stored and the engine not told.
TEST_F(TransportFixture, ARefusedOutputIsHandedBackToMidiOut) {
    auto engine = engine_channel(true);
    auto ports = std::make_shared<midi_out::testing::FakeOutPorts>();
    ports->shared()->ports = {std::string("A")};
    start(engine.handle, {}, shell::StartupDevices{nullptr, ports, nullptr, nullptr});
    ASSERT_TRUE(db::set_setting(*db_, "midi_output",
                                std::string(R"({"enabled":false,"port":"Old","channel":5})")));

    std::vector<records::MidiOutput> configured;
    std::thread midi_out([&, rx = std::move(*engine.midi_out)]() mutable {
        for (const char* answer : {"The port went away", ""}) {
            auto r = rx.recv_timeout(10s);
            if (!r)
                return;
            auto configure = std::get<midi_out::request::Configure>(std::move(*r));
            configured.push_back(configure.output);
            configure.reply->send(*answer ? base::Result<>(base::fail(answer)) : base::Result<>());
        }
    });
    EXPECT_EQ(
        fails("set_midi_output", R"({"output": {"enabled": true, "port": "A", "channel": 2}})"),
        "The port went away");
    midi_out.join();
    EXPECT_EQ(configured, (std::vector<records::MidiOutput>{{true, "A", 2}, {false, "Old", 5}}));
    EXPECT_EQ(setting("midi_output"), R"({"enabled":false,"port":"Old","channel":5})");
    EXPECT_FALSE(engine.next());
}

// Two changes of the MIDI-out setting at once never interleave: each is applied and
// stored before the next is applied. The scripted MIDI-out thread answers slowly and
// records what was stored when each new output reached it.
TEST_F(TransportFixture, ChangesOfTheOutputSettingRunOneAfterTheOther) {
    auto engine = engine_channel(true);
    auto ports = std::make_shared<midi_out::testing::FakeOutPorts>();
    ports->shared()->ports = {std::string("A"), std::string("B")};
    start(engine.handle, {}, shell::StartupDevices{nullptr, ports, nullptr, nullptr});

    std::vector<std::optional<std::string>> stored_at_apply;
    std::thread midi_out([&, rx = std::move(*engine.midi_out)]() mutable {
        for (int i = 0; i < 2; ++i) {
            auto r = rx.recv_timeout(10s);
            if (!r)
                return;
            auto configure = std::get<midi_out::request::Configure>(std::move(*r));
            stored_at_apply.push_back(setting("midi_output"));
            std::this_thread::sleep_for(100ms);
            configure.reply->send({});
        }
    });
    auto a = std::async(std::launch::async, [&] {
        return run("set_midi_output",
                   R"({"output": {"enabled": true, "port": "A", "channel": 1}})");
    });
    auto b = std::async(std::launch::async, [&] {
        return run("set_midi_output",
                   R"({"output": {"enabled": true, "port": "B", "channel": 1}})");
    });
    EXPECT_TRUE(a.get().ok);
    EXPECT_TRUE(b.get().ok);
    midi_out.join();
    ASSERT_EQ(stored_at_apply.size(), 2u);
    EXPECT_EQ(stored_at_apply[0], std::nullopt);
    EXPECT_TRUE(stored_at_apply[1]) << "the second output was applied before the first was stored";
    EXPECT_NE(stored_at_apply[1], setting("midi_output"));
}

// The system's port layer against a private JACK server: a DAW's and a synth's ports
// are listed, the follower listens to the DAW, and the test chord reaches the synth.
TEST_F(TransportFixture, FollowsAndPlaysThroughJackPorts) {
    test::JackServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    auto ports =
        std::make_shared<platform::midi_ports::RtMidiPorts>(platform::midi_ports::MidiApi::kJack);
    RtMidiOut daw(RtMidi::UNIX_JACK, "daw");
    daw.openVirtualPort("clock");
    struct Received {
        std::mutex mu;
        std::vector<Bytes> messages;
        static void on_message(double, std::vector<unsigned char>* m, void* self) {
            auto* r = static_cast<Received*>(self);
            std::lock_guard lock(r->mu);
            r->messages.emplace_back(m->begin(), m->end());
        }
    } at_synth;
    RtMidiIn synth(RtMidi::UNIX_JACK, "synth");
    synth.setCallback(&Received::on_message, &at_synth);
    synth.openVirtualPort("in");

    auto follower = midi_clock::start_clock_follower(ports, {[](std::string_view) {},
                                                             [](std::string_view) {
                                                             }});
    auto engine = engine_channel();
    auto [notices, notice_rx] = base::make_channel<midi_out::MidiOutNotice>();
    engine.handle.midi_out = midi_out::start_midi_out(
        std::move(notices), [ports](const std::optional<std::string>& name) {
            return midi_out::open_midi_out_port(*ports, name);
        });
    start(engine.handle, follower, shell::StartupDevices{nullptr, ports, ports, nullptr});

    const json inputs = ok("midi_inputs", "{}")["ports"];
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), "daw:clock"), inputs.end()) << inputs;
    const json outputs = ok("midi_outputs", "{}")["ports"];
    EXPECT_NE(std::find(outputs.begin(), outputs.end(), "synth:in"), outputs.end()) << outputs;

    EXPECT_EQ(ok("set_midi_clock", R"({"clock": {"follow": true, "port": "daw:clock"}})"), json());
    EXPECT_EQ(ok("midi_inputs", "{}")["status"]["state"], "waiting");
    EXPECT_EQ(
        ok("set_midi_output", R"({"output": {"enabled": true, "port": "synth:in", "channel": 2}})"),
        json());
    EXPECT_EQ(ok("test_midi_output", "{}"), json());
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard lock(at_synth.mu);
            if (at_synth.messages.size() >= 6)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    midi_clock::stop_clock_follower(follower);
    midi_out::release_midi_out(engine.handle.midi_out);
    std::lock_guard lock(at_synth.mu);
    EXPECT_EQ(at_synth.messages, chord(1));
    EXPECT_EQ(setting("midi_clock"), R"({"follow":true,"port":"daw:clock"})");
    EXPECT_EQ(setting("midi_output"), R"({"enabled":true,"port":"synth:in","channel":2})");
}

}  // namespace
}  // namespace vesk::commands::testing
