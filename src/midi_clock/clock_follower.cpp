/*
 * Follows the tempo of an external MIDI clock on a thread of its own. The port's callback turns
 * clock bytes into messages on the same channel that carries settings and shutdown, and one loop
 * takes them in turn, so the connection, the generation and the estimator need no lock. The status
 * alone is shared with other threads, under its mutex. Changes to it are worked out under the lock
 * and sent to the emitters after it is released.
 */
#include "midi_clock/clock_follower.hpp"

#include <utility>

#include "base/diagnostics.hpp"
#include "base/json/writer.hpp"
#include "base/spawn.hpp"
#include "midi_clock/clock_setting.hpp"

namespace vesk::midi_clock {

namespace {

// MIDI clock sends 24 ticks a beat, so ticks 500 ms apart would mean 5 BPM; a longer gap is taken
// as the clock having gone.
constexpr auto kSilenceLimit = std::chrono::milliseconds(500);

// Merges the lambdas' call operators into one object, so that std::visit picks the handler by
// message type and a type without a handler fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool is_forwarded(std::uint8_t status) {
    // Clock tick, start, continue and stop. Other traffic such as active sensing (0xFE) has to
    // stay out: it would mark the clock as running and keep silence from being noticed.
    return status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC;
}

std::uint64_t micros_since(Instant start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A negative count would wrap to a huge unsigned value.
    if (elapsed.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void run_clock_follower(ClockFollowerState& state, base::Receiver<ClockFollowerMsg>& control) {
    while (true) {
        // Only a running clock can fall silent, so only then does the wait have a limit.
        // on_silence() sets the state to stopped, so the next pass blocks without one and a single
        // silence is handled once.
        if (state.state() == records::DawClockState::kRunning) {
            auto msg = control.recv_timeout(kSilenceLimit);
            if (!msg) {
                if (msg.error() == base::RecvError::Disconnected)
                    return;
                state.on_silence();
                continue;
            }
            if (!state.handle(std::move(*msg)))
                return;
        } else {
            auto msg = control.recv();
            if (!msg || !state.handle(std::move(*msg)))
                return;
        }
    }
}

}  // namespace

base::Result<std::unique_ptr<MidiInConnection>> listen_midi_port(
    MidiInPortLayer& ports, const std::optional<std::string>& name, ListenContext context) {
    if (!name)
        return base::fail(std::string(kNoInputPortMessage));
    // The callback just stamps and queues the byte; it touches no follower state. It carries the
    // generation it was opened under, by which realtime() tells its messages from those of a later
    // port.
    MidiInCallback callback = [ctx = std::move(context)](std::span<const std::uint8_t> message,
                                                         std::uint64_t timestamp) mutable {
        // The emptiness test comes first because message[0] doesn't exist in an empty message.
        if (message.empty() || !is_forwarded(message[0]))
            return;
        (void)ctx.control.send(
            clock_msg::Realtime{ctx.generation, timestamp, micros_since(ctx.start), message[0]});
    };
    auto opened = ports.open_input(*name, kConnectionName, std::move(callback));
    if (opened)
        return std::move(*opened);
    // A missing port gets its own wording; other failures carry the port layer's message.
    if (opened.error().not_found)
        return base::fail(midi::port_not_found_message(*name));
    return base::fail("Couldn't listen to the MIDI port \u201c" + *name
                      + "\u201d: " + opened.error().message);
}

ClockFollowerState::ClockFollowerState(ClockEmitters emitters, ListenerFactory factory,
                                       base::Sender<ClockFollowerMsg> control,
                                       std::shared_ptr<SharedClockStatus> status, Instant start)
    : control_(std::move(control)),
      start_(start),
      factory_(std::move(factory)),
      emitters_(std::move(emitters)),
      status_(std::move(status)) {}

records::DawClockState ClockFollowerState::state() const {
    std::lock_guard lock(status_->mu);
    return status_->value.state;
}

// Called without the status lock held, so a slow receiver doesn't hold up clock_follower_status().
void ClockFollowerState::emit_clock(const records::DawClock& value) {
    if (!emitters_.daw_clock)
        return;
    json::Writer w;
    records::write_json(w, value);
    emitters_.daw_clock(w.text());
}

base::Result<> ClockFollowerState::apply(const records::MidiClock& clock) {
    // The last test compares having a connection with wanting one. After a failed open follow_ is
    // true but there is no connection, so sending the same setting again tries the port again
    // instead of returning early.
    if (clock.follow == follow_ && clock.port == port_ && (connection_ != nullptr) == follow_)
        return {};
    connection_.reset();
    // Messages from the old port may still be queued. If one was stamped 3 and the count is now 4,
    // realtime() drops it, so it can't feed the freshly reset estimator.
    ++generation_;
    estimator_.reset();
    port_ = clock.port;
    follow_ = clock.follow;
    base::Result<> result;
    if (follow_) {
        auto opened = factory_(port_, ListenContext{control_, start_, generation_});
        if (opened)
            connection_ = std::move(*opened);
        else
            result = base::fail(std::move(opened.error()));
    }
    records::DawClock now;
    bool changed = false;
    {
        std::lock_guard lock(status_->mu);
        const auto state =
            connection_ ? records::DawClockState::kWaiting : records::DawClockState::kOff;
        // The new status never has a tempo, so an old one that had a tempo is a change even when
        // the state stays the same.
        changed = state != status_->value.state || status_->value.bpm.has_value();
        status_->value = records::DawClock{state, std::nullopt};
        now = status_->value;
    }
    if (changed)
        emit_clock(now);
    return result;
}

void ClockFollowerState::realtime(const clock_msg::Realtime& m) {
    if (m.generation != generation_ || !connection_)
        return;  // from a port that was closed or replaced
    // Gives a value only when there is a tempo to report; on other messages the status below keeps
    // its last one.
    const auto reported = estimator_.step(m.timestamp, m.arrival, m.status);
    if (reported && emitters_.daw_tempo) {
        json::Writer w;
        records::write_json(w, records::DawTempo{*reported});
        emitters_.daw_tempo(w.text());
    }
    records::DawClock now;
    bool changed = false;
    {
        std::lock_guard lock(status_->mu);
        // Everything but stop counts as running, a plain tick included, so a clock joined midway
        // needs no start message.
        const auto state =
            m.status == 0xFC ? records::DawClockState::kStopped : records::DawClockState::kRunning;
        const auto bpm = reported ? reported : status_->value.bpm;
        // Ticks at a steady tempo change neither state nor tempo, so they emit no status.
        changed = state != status_->value.state || bpm != status_->value.bpm;
        status_->value = records::DawClock{state, bpm};
        now = status_->value;
    }
    if (changed)
        emit_clock(now);
}

// Reached from the loop when a running clock sends nothing within kSilenceLimit. The connection
// stays open, so the next tick sets the state back to running.
void ClockFollowerState::on_silence() {
    records::DawClock now;
    bool changed = false;
    {
        std::lock_guard lock(status_->mu);
        changed = status_->value.state != records::DawClockState::kStopped;
        status_->value.state = records::DawClockState::kStopped;  // the tempo stays
        now = status_->value;
    }
    if (changed)
        emit_clock(now);
}

// Returns false only for a shutdown, which ends the loop in run_clock_follower().
bool ClockFollowerState::handle(ClockFollowerMsg msg) {
    return std::visit(Overloaded{
                          [&](clock_msg::Realtime& m) {
                              realtime(m);
                              return true;
                          },
                          [&](clock_msg::Apply& m) {
                              // A failure goes to the caller if one is waiting for the reply;
                              // without a reply channel it would be lost, so it is logged.
                              auto result = apply(m.clock);
                              if (m.reply)
                                  (void)m.reply->send(std::move(result));
                              else if (!result)
                                  base::diag("following the DAW's tempo: ", result.error().message);
                              return true;
                          },
                          [&](clock_msg::Shutdown& m) {
                              // The port closes before the answer is sent, so a caller that
                              // receives it knows the connection is gone.
                              connection_.reset();
                              (void)m.reply.send(FollowerStopped{});
                              return false;
                          },
                      },
                      msg);
}

// The factory shares ownership of the port layer, which therefore lives as long as the follower
// may still open ports.
ClockFollowerHandle start_clock_follower(std::shared_ptr<MidiInPortLayer> ports,
                                         ClockEmitters emitters) {
    return spawn_clock_follower(
        std::move(emitters),
        [ports = std::move(ports)](const std::optional<std::string>& name, ListenContext ctx) {
            return listen_midi_port(*ports, name, std::move(ctx));
        });
}

ClockFollowerHandle spawn_clock_follower(ClockEmitters emitters, ListenerFactory factory) {
    auto [control, receiver] = base::make_channel<ClockFollowerMsg>();
    auto status = std::make_shared<SharedClockStatus>();
    auto spawned = base::spawn_named(
        "vesk-midi-clock",
        [emitters = std::move(emitters), factory = std::move(factory), clone = control, status,
         rx = std::move(receiver), start = std::chrono::steady_clock::now()]() mutable {
            ClockFollowerState state(std::move(emitters), std::move(factory), std::move(clone),
                                     status, start);
            run_clock_follower(state, rx);
        });
    // A failed start is only logged and the caller still gets a handle. The thread is detached, so
    // it owns its emitters, factory and receiver, and shares the status with the handle.
    if (!spawned)
        base::diag("couldn't start following the DAW's tempo: ", spawned.error().message);
    else
        spawned->detach();
    return ClockFollowerHandle{std::move(control), std::move(status)};
}

// Queues the setting and returns at once; a port that can't be opened shows up in the diagnostics
// alone. The sender is copied because the handle is const.
void clock_follower_control(const ClockFollowerHandle& handle, const records::MidiClock& clock) {
    auto control = handle.control;
    (void)control.send(clock_msg::Apply{clock, std::nullopt});
}

// Waits for the follower to apply the setting and returns its result. A timeout doesn't withdraw
// the request: it stays queued and may still take effect after the error is returned.
base::Result<> apply_midi_clock(const ClockFollowerHandle& handle, const records::MidiClock& clock,
                                std::chrono::milliseconds timeout) {
    auto [reply, replies] = base::make_channel<base::Result<>>(1);
    auto control = handle.control;
    if (!control.send(clock_msg::Apply{clock, std::move(reply)}))
        return base::fail(std::string(kFollowerNotRespondingMessage));
    auto answer = replies.recv_timeout(timeout);
    if (!answer)
        return base::fail(std::string(kFollowerNotRespondingMessage));
    return std::move(*answer);
}

// Waits at most `timeout` for the port to be closed and doesn't tell the caller whether it was. If
// the message can't be sent there is nothing to wait for.
void stop_clock_follower(const ClockFollowerHandle& handle, std::chrono::milliseconds timeout) {
    auto [reply, replies] = base::make_channel<FollowerStopped>(1);
    auto control = handle.control;
    if (control.send(clock_msg::Shutdown{std::move(reply)}))
        (void)replies.recv_timeout(timeout);
}

// Copies the status under the lock instead of asking through the channel, so it answers even while
// the follower is busy opening a port.
records::DawClock clock_follower_status(const ClockFollowerHandle& handle) {
    std::lock_guard lock(handle.status->mu);
    return handle.status->value;
}

}  // namespace vesk::midi_clock
