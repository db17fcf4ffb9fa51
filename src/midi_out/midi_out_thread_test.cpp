#include "midi_out/midi_out_thread.hpp"

#include <chrono>
#include <variant>

#include <gtest/gtest.h>

#include "midi_out/fake_out_ports.hpp"
#include "midi_out/midi_out_state.hpp"
#include "midi_out/midi_output_setting.hpp"

namespace vesk::midi_out {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::FakeOutPorts;

TEST(MidiOutThread, AnswersRequestsPlaysAScheduleAndReleasesAtExit) {
    FakeOutPorts ports;
    ports.shared()->ports = {std::string("Synth")};
    auto [notices, notice_rx] = base::make_channel<MidiOutNotice>();
    auto sender = start_midi_out(
        std::move(notices), [&ports](const auto& name) { return open_midi_out_port(ports, name); });

    auto disabled = test_midi_out(sender);
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().message, kTurnOnFirstMessage);
    ASSERT_TRUE(set_midi_out(sender, {true, "Synth", 2}));

    // A short clip at 240 BPM (four beats a second): one note, then the end.
    auto events = std::make_shared<const MidiEventListData>(
        MidiEventListData{{{0.0, {0x90, 60, 100}, 3}, {0.2, {0x80, 60, 0}, 3}}, 0.4});
    ASSERT_TRUE(sender.send(request::Schedule{
        PlayTimeline{std::chrono::steady_clock::now(), 0.0, 4.0, false}, events, 5, false}));
    auto ended = notice_rx.recv_timeout(2s);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(std::holds_alternative<notice::Ended>(*ended));
    EXPECT_EQ(std::get<notice::Ended>(*ended).serial, 5u);
    EXPECT_EQ(ports.take_sent(), (std::vector<Bytes>{{0x90, 60, 100}, {0x80, 60, 0}}));

    // A test chord left sounding is silenced by the release at exit.
    ASSERT_TRUE(test_midi_out(sender));
    release_midi_out(sender);
    EXPECT_EQ(ports.take_sent(), (std::vector<Bytes>{{0x91, 60, 96},
                                                     {0x91, 64, 96},
                                                     {0x91, 67, 96},
                                                     {0x81, 60, 0},
                                                     {0x81, 64, 0},
                                                     {0x81, 67, 0}}));
    EXPECT_EQ(ports.open_connections(), 0);

    // The thread has ended: the helpers answer at once with the sentence for the user.
    auto gone = set_midi_out(sender, {false, std::nullopt, 1});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, kMidiOutNotRespondingMessage);
}

TEST(MidiOutThread, NoAnswerInTimeIsReportedAsNotResponding) {
    auto [sender, receiver] = base::make_channel<MidiOutRequest>();  // nobody serves it
    auto answer = test_midi_out(sender, 20ms);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, kMidiOutNotRespondingMessage);
    release_midi_out(sender, 20ms);  // returns whatever happens
}

}  // namespace
}  // namespace vesk::midi_out
