#pragma once

// The thread "vesk-midi-clock": listens to the MIDI clock a DAW sends to a chosen
// input port, tells the page whether the DAW's transport runs ("daw-clock") and what
// its tempo is ("daw-tempo"). The follower's reactions live in ClockFollowerState so
// tests can feed it messages directly; the thread only waits and feeds it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "midi_clock/port_layer.hpp"
#include "midi_clock/tempo_estimator.hpp"
#include "records/events.hpp"
#include "records/midi_settings.hpp"

namespace vesk::midi_clock {

using Instant = std::chrono::steady_clock::time_point;

// Emits one named event with this JSON payload to every window; never blocks.
using EventEmitter = std::function<void(std::string_view payload_json)>;

struct ClockEmitters {
    EventEmitter daw_tempo;  // "daw-tempo" {bpm}
    EventEmitter daw_clock;  // "daw-clock" {state, bpm}
};

inline constexpr std::string_view kFollowerNotRespondingMessage =
    "Following your DAW's tempo isn't responding. Restart Brimloft Rururazer to try again.";

// The value most recently computed by the follower; "midi_inputs" reads it.
struct SharedClockStatus {
    std::mutex mu;            // guards value
    records::DawClock value;  // starts off, no tempo
};

using ClockReplySender = base::Sender<base::Result<>>;
struct FollowerStopped {};

namespace clock_msg {
struct Realtime {
    std::uint64_t generation = 0;
    std::uint64_t timestamp = 0;  // µs, the port layer's clock
    std::uint64_t arrival = 0;    // µs since the follower was created
    std::uint8_t status = 0;      // 0xF8, 0xFA, 0xFB or 0xFC
};
struct Apply {
    records::MidiClock clock;
    std::optional<ClockReplySender> reply;  // none at start-up
};
struct Shutdown {
    base::Sender<FollowerStopped> reply;
};
}  // namespace clock_msg

using ClockFollowerMsg = std::variant<clock_msg::Realtime, clock_msg::Apply, clock_msg::Shutdown>;

struct ClockFollowerHandle {
    base::Sender<ClockFollowerMsg> control;
    std::shared_ptr<SharedClockStatus> status;
};

// What a listening connection needs to forward messages to the follower.
struct ListenContext {
    base::Sender<ClockFollowerMsg> control;
    Instant start;
    std::uint64_t generation = 0;
};

using ListenerFactory = std::function<base::Result<std::unique_ptr<MidiInConnection>>(
    const std::optional<std::string>& name, ListenContext context)>;

// Opens the named input port and forwards timing clock, start, continue and stop to
// the follower; no name, a missing port and a failed open give the user's sentence.
base::Result<std::unique_ptr<MidiInConnection>> listen_midi_port(
    MidiInPortLayer& ports, const std::optional<std::string>& name, ListenContext context);

class ClockFollowerState {
  public:
    ClockFollowerState(ClockEmitters emitters, ListenerFactory factory,
                       base::Sender<ClockFollowerMsg> control,
                       std::shared_ptr<SharedClockStatus> status, Instant start);

    // False once the thread must end (after Shutdown's answer).
    bool handle(ClockFollowerMsg msg);
    // Half a second without any message while running: the transport stopped.
    void on_silence();
    records::DawClockState state() const;

  private:
    base::Result<> apply(const records::MidiClock& clock);
    void realtime(const clock_msg::Realtime& m);
    void emit_clock(const records::DawClock& value);

    TempoEstimator estimator_;
    base::Sender<ClockFollowerMsg> control_;
    std::optional<std::string> port_;
    bool follow_ = false;
    Instant start_;
    ListenerFactory factory_;
    ClockEmitters emitters_;
    std::shared_ptr<SharedClockStatus> status_;
    std::unique_ptr<MidiInConnection> connection_;
    std::uint64_t generation_ = 0;
};

// Starts the follower on `ports` (kept alive by the follower).
ClockFollowerHandle start_clock_follower(std::shared_ptr<MidiInPortLayer> ports,
                                         ClockEmitters emitters);
// Starts the thread with any listener; a failed start prints "couldn't start following
// the DAW's tempo: ..." and the handle is returned all the same.
ClockFollowerHandle spawn_clock_follower(ClockEmitters emitters, ListenerFactory factory);

// Start-up: applies a setting without waiting.
void clock_follower_control(const ClockFollowerHandle& handle, const records::MidiClock& clock);
// "set_midi_clock" after validation: the follower's answer within `timeout`.
base::Result<> apply_midi_clock(const ClockFollowerHandle& handle, const records::MidiClock& clock,
                                std::chrono::milliseconds timeout = std::chrono::seconds(3));
// At exit: stops listening, waiting at most `timeout`.
void stop_clock_follower(const ClockFollowerHandle& handle,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(500));

// The status as "midi_inputs" shows it.
records::DawClock clock_follower_status(const ClockFollowerHandle& handle);

}  // namespace vesk::midi_clock
