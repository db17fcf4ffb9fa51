/*
 * Drives MidiOutState by hand against FakeOutPorts, with no thread and no real waiting. Each test
 * hands requests and instants measured from T0 to the state, then checks the bytes the fake port
 * logged, the notices on the channel, the next deadline and the calls to the timer callback.
 * Schedules run at 2 beats per second, so beat n falls n / 2 seconds after the anchor when the
 * position is 0.
 */
#include "midi_out/midi_out_state.hpp"

#include <chrono>
#include <variant>

#include <gtest/gtest.h>

#include "midi_out/fake_out_ports.hpp"
#include "midi_out/midi_output_setting.hpp"

namespace vesk::midi_out {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::FakeOutPorts;

const Instant T0 = Instant(std::chrono::hours(24));

// Takes fractional seconds, so literals such as 499.4ms convert without loss of the fraction.
Instant at(std::chrono::duration<double> since_start) {
    return T0 + std::chrono::duration_cast<Instant::duration>(since_start);
}

MidiEvent on(double t, std::uint8_t note) {
    return {t, {0x90, note, 100}, 3};
}
MidiEvent off(double t, std::uint8_t note) {
    return {t, {0x80, note, 0}, 3};
}

MidiEventList list(std::vector<MidiEvent> events, double length) {
    return std::make_shared<const MidiEventListData>(MidiEventListData{std::move(events), length});
}

// 120 BPM: two beats of clip time per real second.
PlayTimeline playing_from(Instant anchor, double position = 0.0) {
    return PlayTimeline{anchor, position, 2.0, false};
}

struct MidiOutStateTest : ::testing::Test {
    FakeOutPorts ports;
    base::Channel<MidiOutNotice> notice_channel = base::make_channel<MidiOutNotice>();
    std::vector<bool> timer_calls;
    // Declared last so that it is destroyed first: its destructor may still call the timer
    // callback, which writes to timer_calls.
    MidiOutState state{
        notice_channel.first,
        [this](const std::optional<std::string>& name) { return open_midi_out_port(ports, name); },
        T0,
        [this](bool fine) {
            timer_calls.push_back(fine);
        }};

    void SetUp() override { ports.shared()->ports = {std::string("Synth"), std::string("Other")}; }

    // handle answers before it returns, so try_recv finds the reply. The service pass that follows
    // can already open a port, send events or raise a notice.
    base::Result<> configure(records::MidiOutput output, Instant now = T0) {
        auto [tx, rx] = base::make_channel<base::Result<>>(1);
        state.handle(request::Configure{std::move(output), tx}, now);
        state.service(now);
        return *rx.try_recv();
    }
    base::Result<> test_chord(Instant now) {
        auto [tx, rx] = base::make_channel<base::Result<>>(1);
        state.handle(request::Test{tx}, now);
        state.service(now);
        return *rx.try_recv();
    }
    // Leaves out the service pass, so each test picks the instant of the first one.
    void schedule(MidiEventList events, PlayTimeline timeline, bool looping,
                  std::uint64_t serial = 7, Instant now = T0) {
        state.handle(request::Schedule{timeline, std::move(events), serial, looping}, now);
    }
    // Returns what was logged since the log was last emptied, which can include messages from
    // before this pass.
    std::vector<Bytes> sent_at(Instant now) {
        state.service(now);
        return ports.take_sent();
    }
    std::optional<MidiOutNotice> notice() {
        auto n = notice_channel.second.try_recv();
        return n ? std::optional<MidiOutNotice>(std::move(*n)) : std::nullopt;
    }
};

// Beat 1 is due at 500 ms. With the half millisecond of horizon, 499.4 ms reaches 499.9 ms and
// sends nothing, while 499.6 ms reaches 500.1 ms and sends both events of that beat, note-off
// first.
TEST_F(MidiOutStateTest, SendsWhatIsDueWithinHalfAMillisecond) {
    ASSERT_TRUE(configure({true, "Synth", 1}));
    schedule(list({on(0, 60), off(1, 60), on(1, 62), off(2, 62)}, 4), playing_from(T0), false);
    EXPECT_EQ(sent_at(T0), (std::vector<Bytes>{{0x90, 60, 100}}));
    EXPECT_EQ(state.next_deadline(), at(0.5s));
    EXPECT_TRUE(sent_at(at(499.4ms)).empty());
    EXPECT_EQ(sent_at(at(499.6ms)), (std::vector<Bytes>{{0x80, 60, 0}, {0x90, 62, 100}}));
    EXPECT_TRUE(state.timer_raised());
}

// At 1.05 s the horizon stands at 2.101 beats, 1.101 past the note-on at beat 1 and over the limit
// of 1 beat. Note 62 is therefore not recorded as held, and its note-off at beat 3 produces no
// bytes.
TEST_F(MidiOutStateTest, LateNoteOnIsDroppedAndItsNoteOffSendsNothing) {
    ASSERT_TRUE(configure({true, "Synth", 1}));
    schedule(list({on(1, 62), off(3, 62), on(3, 64)}, 8), playing_from(T0), false);
    // Beat 1 was due at 0.5 s; at 1.55 s it is more than half a second late.
    EXPECT_TRUE(sent_at(at(1.05s)).empty());
    EXPECT_EQ(sent_at(at(1.5s)), (std::vector<Bytes>{{0x90, 64, 100}}));
}

// Four beats last 2 s. At 1.99 s the horizon is 3.981 beats, short of the end; at 1.9995 s the
// added half millisecond reaches it.
TEST_F(MidiOutStateTest, NonLoopingClipEndsWhenTheHorizonReachesItsLength) {
    ASSERT_TRUE(configure({true, "Synth", 1}));
    schedule(list({on(0, 60), off(1, 60)}, 4), playing_from(T0), false, 41);
    (void)sent_at(at(0.6s));
    EXPECT_EQ(state.next_deadline(), at(2s));  // the clip's end, not its last event
    (void)sent_at(at(1.99s));
    EXPECT_FALSE(notice());
    (void)sent_at(at(1.9995s));
    auto ended = notice();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(std::holds_alternative<notice::Ended>(*ended));
    EXPECT_EQ(std::get<notice::Ended>(*ended).serial, 41u);
    EXPECT_FALSE(state.has_schedule());
    // Raised on the first playing pass and lowered in the pass that ended the clip, with no
    // repeats between.
    EXPECT_EQ(timer_calls, (std::vector<bool>{true, false}));
}

TEST_F(MidiOutStateTest, LoopWrapsWithinOnePassAndCatchesUpWhenFarBehind) {
    ASSERT_TRUE(configure({true, "Synth", 1}));
    schedule(list({on(0, 60), off(0.5, 60)}, 1), playing_from(T0), true);
    EXPECT_EQ(sent_at(T0), (std::vector<Bytes>{{0x90, 60, 100}}));
    // The end of the first pass and the start of the second in one service pass.
    EXPECT_EQ(sent_at(at(0.5s)), (std::vector<Bytes>{{0x80, 60, 0}, {0x90, 60, 100}}));

    // 1.6 s later the clip is more than two lengths behind: release, re-anchor at 4.2
    // beats and go on from there instead of replaying the missed passes.
    EXPECT_EQ(sent_at(at(2.1s)), (std::vector<Bytes>{{0x80, 60, 0}}));
    EXPECT_TRUE(sent_at(at(2.25s)).empty());  // its note-off: nothing sounding
    // Re-anchoring keeps the position, so the beats stay on the first timeline: beat 4.5, the
    // note-off, falls at 2.25 s and beat 5, the next note-on, at 2.5 s.
    EXPECT_EQ(sent_at(at(2.5s)), (std::vector<Bytes>{{0x90, 60, 100}}));
    EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(MidiOutStateTest, PauseSilencesAndRepositionsResumeGoesOn) {
    ASSERT_TRUE(configure({true, "Synth", 1}));
    auto events = list({on(0, 60), off(1, 60), on(2, 62), off(3, 62)}, 4);
    schedule(events, playing_from(T0), false);
    (void)sent_at(T0);
    // The pause position 1.5 lies past the note-off at beat 1, so the next event becomes the
    // note-on at beat 2 and the held note 60 is released by the pause itself.
    state.handle(request::Pause{PlayTimeline{std::nullopt, 1.5, 2.0, true}, false}, at(0.2s));
    EXPECT_EQ(sent_at(at(0.2s)), (std::vector<Bytes>{{0x80, 60, 0}}));
    EXPECT_FALSE(state.timer_raised());
    EXPECT_EQ(state.next_deadline(), std::nullopt);  // no idle close while a schedule waits
    // From 1.5 to beat 2 is half a beat, or 0.25 s, so note 62 is due at 1.25 s.
    state.handle(request::Resume{playing_from(at(1s), 1.5), false}, at(1s));
    EXPECT_TRUE(sent_at(at(1.2s)).empty());
    EXPECT_EQ(sent_at(at(1.25s)), (std::vector<Bytes>{{0x90, 62, 100}}));
}

TEST_F(MidiOutStateTest, ChannelChangeKeepsThePortOtherChangesSilenceAndClose) {
    ASSERT_TRUE(configure({true, "Synth", 1}));
    schedule(list({on(0, 60)}, 4), playing_from(T0), false);
    (void)sent_at(T0);
    // Just the channel differs, so the sounding note is neither released nor forgotten.
    ASSERT_TRUE(configure({true, "Synth", 5}, at(0.1s)));
    EXPECT_TRUE(ports.take_sent().empty());
    EXPECT_EQ(state.bookkeeping().held[60], 1);
    EXPECT_EQ(ports.open_connections(), 1);

    // The request releases note 60 and closes the old port; the service pass inside configure then
    // opens the new one for the schedule that is still playing.
    ASSERT_TRUE(configure({true, "Other", 5}, at(0.2s)));
    EXPECT_EQ(ports.shared()->sent.front(), (Bytes{0x80, 60, 0}));
    EXPECT_TRUE(state.bookkeeping().empty());
    // The schedule carries on and opens the new port.
    EXPECT_EQ(ports.shared()->opened.size(), 2u);
}

TEST_F(MidiOutStateTest, TurningOffDropsTheScheduleAndEnablingWithoutPortIsRefused) {
    ASSERT_TRUE(configure({true, "Synth", 1}));
    schedule(list({on(0, 60)}, 4), playing_from(T0), false);
    (void)sent_at(T0);
    ASSERT_TRUE(configure({false, "Synth", 1}, at(0.1s)));
    EXPECT_FALSE(state.has_schedule());
    EXPECT_FALSE(state.connected());
    // Turning output off drops the schedule without telling the engine.
    EXPECT_EQ(notice(), std::nullopt);

    auto refused = configure({true, std::nullopt, 1}, at(0.2s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kNoOutputPortMessage);

    // The refused request still left output enabled with no port, so the chord gets as far as the
    // opener and fails with the port message, not with the one about turning MIDI out on.
    auto test = test_chord(at(0.3s));
    ASSERT_FALSE(test);
    EXPECT_EQ(test.error().message, kNoOutputPortMessage);
}

TEST_F(MidiOutStateTest, TestChordChannels) {
    struct Case {
        std::optional<std::uint8_t> channel;
        std::uint8_t index;
    };
    // The port stays open between cases because the channel alone changes. The pass at 0.7 s ends
    // each chord and empties the log; otherwise its note-offs would come ahead of the next case's
    // note-ons.
    for (const Case c : {Case{std::nullopt, 0}, Case{0, 0}, Case{1, 0}, Case{10, 9}, Case{16, 15},
                         Case{200, 15}}) {
        ASSERT_TRUE(configure({true, "Synth", c.channel}));
        ASSERT_TRUE(test_chord(T0));
        const auto s = static_cast<std::uint8_t>(0x90 | c.index);
        EXPECT_EQ(ports.take_sent(), (std::vector<Bytes>{{s, 60, 96}, {s, 64, 96}, {s, 67, 96}}))
            << "channel " << (c.channel ? int(*c.channel) : -1);
        (void)sent_at(at(0.7s));
    }
}

TEST_F(MidiOutStateTest, TestChordEndsAfterSevenTenthsOrBeforeTheNextChord) {
    auto disabled = test_chord(T0);
    ASSERT_FALSE(disabled);
    EXPECT_EQ(disabled.error().message, "Turn on MIDI out first");

    ASSERT_TRUE(configure({true, "Synth", 1}));
    ASSERT_TRUE(test_chord(T0));
    (void)ports.take_sent();
    EXPECT_EQ(state.next_deadline(), at(0.7s));
    // The first chord would have ended at 0.7 s. The second one ends it early and sets a new
    // deadline, 0.3 + 0.7 = 1.0 s.
    ASSERT_TRUE(test_chord(at(0.3s)));
    EXPECT_EQ(ports.take_sent(), (std::vector<Bytes>{{0x80, 60, 0},
                                                     {0x80, 64, 0},
                                                     {0x80, 67, 0},
                                                     {0x90, 60, 96},
                                                     {0x90, 64, 96},
                                                     {0x90, 67, 96}}));
    EXPECT_TRUE(sent_at(at(0.99s)).empty());
    EXPECT_EQ(sent_at(at(1.0s)), (std::vector<Bytes>{{0x80, 60, 0}, {0x80, 64, 0}, {0x80, 67, 0}}));
}

TEST_F(MidiOutStateTest, NamedPortClosesAfterNinetySecondsIdleAndReopens) {
    ASSERT_TRUE(configure({true, "Synth", 1}));
    ASSERT_TRUE(test_chord(T0));
    (void)sent_at(at(0.7s));
    // The pass that ends the chord does not count as activity, so the 90 s run from T0 and not
    // from 0.7 s.
    EXPECT_EQ(state.next_deadline(), at(90s));
    state.service(at(89.9s));
    EXPECT_TRUE(state.connected());
    state.service(at(90s));
    EXPECT_FALSE(state.connected());
    EXPECT_EQ(state.next_deadline(), std::nullopt);

    schedule(list({on(0, 60)}, 4), playing_from(at(100s)), false, 7, at(100s));
    EXPECT_EQ(sent_at(at(100s)), (std::vector<Bytes>{{0x90, 60, 100}}));
    EXPECT_EQ(ports.shared()->opened.size(), 2u);
}

TEST_F(MidiOutStateTest, PortThatVanishesFailsTheScheduleAndForgetsItsNotes) {
    ASSERT_TRUE(configure({true, "Synth", 1}));
    schedule(list({on(0, 60), on(1, 62)}, 4), playing_from(T0), false, 9);
    (void)sent_at(T0);
    // The next send fails, and so does the release that follows it. The records must be empty all
    // the same, or notes of the lost port would be released on the reopened one.
    ports.shared()->vanished = true;
    state.service(at(0.5s));
    auto failed = notice();
    ASSERT_TRUE(failed);
    ASSERT_TRUE(std::holds_alternative<notice::Failed>(*failed));
    EXPECT_EQ(std::get<notice::Failed>(*failed).serial, 9u);
    EXPECT_EQ(std::get<notice::Failed>(*failed).message,
              "Couldn't send to the MIDI port: the port is gone");
    EXPECT_FALSE(state.has_schedule());
    EXPECT_FALSE(state.connected());
    EXPECT_TRUE(state.bookkeeping().empty());

    // The port comes back: the next schedule reopens it.
    ports.shared()->vanished = false;
    ports.shared()->ports = {std::string("Synth")};
    schedule(list({on(0, 64)}, 4), playing_from(at(1s)), false, 10, at(1s));
    EXPECT_EQ(sent_at(at(1s)), (std::vector<Bytes>{{0x90, 64, 100}}));

    // Switching to a port that is not there: the playing schedule fails with the
    // open's sentence.
    ports.shared()->ports.clear();
    // configure succeeds because a named port is not opened by the request. The open fails in the
    // service pass that follows, where the schedule needs the port, so the error arrives as a
    // notice with that schedule's serial.
    ASSERT_TRUE(configure({true, "Other", 1}, at(2s)));
    auto gone = notice();
    ASSERT_TRUE(gone && std::holds_alternative<notice::Failed>(*gone));
    EXPECT_EQ(std::get<notice::Failed>(*gone).serial, 10u);
    EXPECT_EQ(std::get<notice::Failed>(*gone).message, port_not_found_message("Other"));
}

}  // namespace
}  // namespace vesk::midi_out
