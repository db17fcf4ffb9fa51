/*
 * Drives the follower's reactions without its thread: settings go straight into
 * ClockFollowerState, while MIDI bytes pass through a fake port's callback into the control
 * channel, which the fixture drains by hand. Emitted events are logged as text, so a test can
 * compare exactly what came out since the log was last taken. The last test starts the real thread
 * and polls its shared status, because the silence is timed there.
 */
#include "midi_clock/clock_follower.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "midi_clock/clock_setting.hpp"
#include "midi_clock/fake_in_ports.hpp"

namespace vesk::midi_clock {
namespace {

using namespace std::chrono_literals;
using records::DawClockState;
using testing::FakeInPorts;

// Records every emitted event as "name payload".
struct EventLog {
    std::mutex mu;
    std::vector<std::string> events;

    // The callbacks hold `this`, so the log must outlive whatever received them; the thread test
    // stops its follower before the log goes out of scope.
    ClockEmitters emitters() {
        return ClockEmitters{[this](std::string_view p) { add("daw-tempo", p); },
                             [this](std::string_view p) {
                                 add("daw-clock", p);
                             }};
    }
    void add(std::string_view name, std::string_view payload) {
        std::lock_guard lock(mu);
        events.push_back(std::string(name) + " " + std::string(payload));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return std::exchange(events, {});
    }
};

struct ClockFollowerTest : ::testing::Test {
    FakeInPorts ports;
    EventLog log;
    base::Channel<ClockFollowerMsg> control = base::make_channel<ClockFollowerMsg>();
    std::shared_ptr<SharedClockStatus> status = std::make_shared<SharedClockStatus>();
    // Declared last because it is built from the members above and must be destroyed before them.
    // Its listener calls the real listen_midi_port, so message filtering and error sentences are
    // tested too.
    ClockFollowerState state{log.emitters(),
                             [this](const std::optional<std::string>& name, ListenContext ctx) {
                                 return listen_midi_port(ports, name, std::move(ctx));
                             },
                             control.first, status, std::chrono::steady_clock::now()};

    void SetUp() override { ports.shared()->ports = {std::string("DAW A"), std::string("DAW B")}; }

    // The follower replies before handle() returns, so the result is already in the channel and
    // try_recv needs no wait.
    base::Result<> apply(bool follow, std::optional<std::string> port) {
        auto [tx, rx] = base::make_channel<base::Result<>>(1);
        state.handle(clock_msg::Apply{{follow, std::move(port)}, tx});
        return *rx.try_recv();
    }
    // Delivers through the port's callback and hands what reached the control channel
    // to the follower, as its thread would.
    void deliver(std::uint8_t status_byte, std::uint64_t timestamp) {
        ports.deliver({status_byte}, timestamp);
        pump();
    }
    void pump() {
        while (auto msg = control.second.try_recv())
            state.handle(std::move(*msg));
    }
    // Timing clock at `bpm` with layer timestamps from `from` µs on.
    std::uint64_t clocks(double bpm, int count, std::uint64_t from) {
        // Summed as a double and rounded per tick, so rounding errors don't build up: at 120 BPM
        // ticks are 20833.33 µs apart, and from 0 they land on 0, 20833, 41667, 62500.
        double t = static_cast<double>(from);
        for (int i = 0; i < count; ++i, t += 2'500'000.0 / bpm)
            deliver(0xF8, static_cast<std::uint64_t>(std::llround(t)));
        return static_cast<std::uint64_t>(std::llround(t));
    }
};

TEST_F(ClockFollowerTest, StatesFromOffThroughWaitingRunningAndStopped) {
    EXPECT_EQ(state.state(), DawClockState::kOff);
    ASSERT_TRUE(apply(true, "DAW A"));
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{R"(daw-clock {"state":"waiting","bpm":null})"}));

    // Clock without a start message: running with the first tick.
    const auto first = std::chrono::steady_clock::now();
    // This message only gives the estimator a reference point for comparing the layer's clock with
    // real time; it isn't measured as a tick.
    deliver(0xF8, 0);
    EXPECT_EQ(state.state(), DawClockState::kRunning);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{R"(daw-clock {"state":"running","bpm":null})"}));

    // The follower stamps arrivals with real time, so the layer's timestamps are checked
    // after a quarter second of it; the ticks then carry the real elapsed time.
    std::this_thread::sleep_for(260ms);
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - first);
    // These ticks arrive in a burst, so only their timestamps can yield 120 BPM. The first carries
    // the elapsed time, at least 260'000 µs, against a similar arrival time: the ratio is near 1
    // and the estimator chooses the layer's timestamps.
    clocks(120, 60, static_cast<std::uint64_t>(elapsed.count()));
    auto events = log.take();
    // The 49th tick completes the shortest usable window and reports 120; the other eleven differ
    // by less than 0.1 BPM and report nothing. That one tempo gives two events.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], R"(daw-tempo {"bpm":120.0})");
    EXPECT_EQ(events[1], R"(daw-clock {"state":"running","bpm":120.0})");

    deliver(0xFC, 2'000'000);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{R"(daw-clock {"state":"stopped","bpm":120.0})"}));
    deliver(0xFA, 2'100'000);
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{R"(daw-clock {"state":"running","bpm":120.0})"}));
    deliver(0xF8, 2'110'000);  // nothing changed: nothing emitted
    EXPECT_TRUE(log.take().empty());

    // Clock stops without a stop message: the thread's half-second silence.
    state.on_silence();
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{R"(daw-clock {"state":"stopped","bpm":120.0})"}));

    // Other messages never reach the follower.
    ports.deliver({0xF9}, 3'000'000);
    ports.deliver({0xFE}, 3'000'000);
    ports.deliver({0x90, 60, 100}, 3'000'000);
    ports.deliver({}, 3'000'000);
    // The fake passes on whatever it is given, so it is the callback installed by listen_midi_port
    // that drops these four, the empty message included.
    EXPECT_FALSE(control.second.try_recv());

    // Turning off: off with no tempo, once.
    ASSERT_TRUE(apply(false, "DAW A"));
    EXPECT_EQ(log.take(), (std::vector<std::string>{R"(daw-clock {"state":"off","bpm":null})"}));
    EXPECT_EQ(ports.shared()->open_connections, 0);
    ASSERT_TRUE(apply(false, std::nullopt));
    EXPECT_TRUE(log.take().empty());
}

TEST_F(ClockFollowerTest, SamePortWhileOpenChangesNothingAfterAFailedOpenRetries) {
    ASSERT_TRUE(apply(true, "DAW A"));
    (void)log.take();
    ASSERT_TRUE(apply(true, "DAW A"));
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(ports.shared()->opens.size(), 1u);

    ports.shared()->refuse_open = {"DAW B"};
    auto refused = apply(true, "DAW B");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Couldn't listen to the MIDI port \u201cDAW B\u201d: port is busy");
    // A failed switch doesn't fall back to DAW A; following ends up off.
    EXPECT_EQ(state.state(), DawClockState::kOff);
    EXPECT_EQ(log.take(), (std::vector<std::string>{R"(daw-clock {"state":"off","bpm":null})"}));

    ports.shared()->refuse_open.clear();
    ASSERT_TRUE(apply(true, "DAW B"));  // unopened counts as changed: tried again
    EXPECT_EQ(state.state(), DawClockState::kWaiting);
    // The fake logs an open only when it succeeds, so the refused try at DAW B isn't listed.
    EXPECT_EQ(ports.shared()->opens, (std::vector<std::string>{"DAW A", "DAW B"}));

    auto missing = apply(true, "DAW C");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, midi::port_not_found_message("DAW C"));
    auto unnamed = apply(true, std::nullopt);
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().message, kNoInputPortMessage);
}

TEST_F(ClockFollowerTest, MessagesFromAReplacedPortAreDropped) {
    ASSERT_TRUE(apply(true, "DAW A"));
    ports.deliver({0xF8}, 0);  // queued from DAW A, not yet handled
    ASSERT_TRUE(apply(true, "DAW B"));
    (void)log.take();
    // The queued tick carries the generation of DAW A's connection, which no longer matches after
    // the switch, so handling it must leave the new port waiting.
    pump();
    EXPECT_EQ(state.state(), DawClockState::kWaiting);
    EXPECT_TRUE(log.take().empty());
    deliver(0xF8, 10);
    EXPECT_EQ(state.state(), DawClockState::kRunning);
}

TEST(ClockFollowerThread, RunningTurnsToStoppedAfterHalfASecondOfSilence) {
    auto ports = std::make_shared<FakeInPorts>();
    ports->shared()->ports = {std::string("DAW")};
    EventLog log;
    auto handle = start_clock_follower(ports, log.emitters());
    ASSERT_TRUE(apply_midi_clock(handle, {true, "DAW"}));
    EXPECT_EQ(clock_follower_status(handle).state, DawClockState::kWaiting);

    ports->deliver({0xFA}, 0);
    const auto sent = std::chrono::steady_clock::now();
    // Polls at most 300 times 5 ms, about 1.5 s, then returns the state it found, so a timeout
    // shows up as a failed comparison instead of a hang.
    auto wait_for = [&](DawClockState wanted) {
        for (int i = 0; i < 300 && clock_follower_status(handle).state != wanted; ++i)
            std::this_thread::sleep_for(5ms);
        return clock_follower_status(handle).state;
    };
    EXPECT_EQ(wait_for(DawClockState::kRunning), DawClockState::kRunning);
    EXPECT_EQ(wait_for(DawClockState::kStopped), DawClockState::kStopped);
    // `sent` is read after the message went out, so the follower's half second may have begun
    // slightly earlier; 450 ms leaves room for that.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 450ms);

    stop_clock_follower(handle);
    EXPECT_EQ(ports->shared()->open_connections, 0);
    auto gone = apply_midi_clock(handle, {false, std::nullopt}, 50ms);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, kFollowerNotRespondingMessage);
}

}  // namespace
}  // namespace vesk::midi_clock
