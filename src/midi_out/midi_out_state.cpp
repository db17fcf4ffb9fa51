/*
 * Plays a schedule of MIDI events to an output port as a state machine driven by explicit
 * instants. handle applies a request to the state, service then does the timed work (ends a test
 * chord, opens the port, sends due events, closes an idle port), and next_deadline tells the
 * caller when to call service again. service has to follow each request, because a Schedule
 * request by itself sends none of its events. Messages go out through the records in book_, so
 * silence can release held notes before a port is closed or a schedule replaced.
 */
#include "midi_out/midi_out_state.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <sys/prctl.h>

#include "base/diagnostics.hpp"
#include "base/saturating.hpp"

namespace vesk::midi_out {

namespace {

constexpr auto kIdleClose = std::chrono::seconds(90);
constexpr auto kTestNoteLength = std::chrono::milliseconds(700);
// Half a millisecond of real time: events this close to due go out in the same pass.
constexpr double kHorizonSeconds = 0.0005;
// Note-ons later than half a second of real time are dropped.
constexpr double kLateSeconds = 0.5;
// Waits beyond this (about 31 years) are treated as never.
constexpr double kLongestWaitSeconds = 1e9;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool is_note_on(const MidiEvent& e) {
    return (e.bytes[0] & 0xF0) == 0x90;
}

double seconds_between(Instant from, Instant to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void set_fine_timer(bool fine) {
    // Linux has no global timer period; a thread's timer slack is what delays its timed
    // waits. 1 µs while playing, the thread's default (0 resets) otherwise.
    ::prctl(PR_SET_TIMERSLACK, fine ? 1000UL : 0UL, 0UL, 0UL, 0UL);
}

MidiOutState::MidiOutState(base::Sender<MidiOutNotice> notices, MidiPortOpener opener,
                           Instant start, std::function<void(bool)> fine_timer)
    : notices_(std::move(notices)),
      last_activity_(start),
      opener_(std::move(opener)),
      fine_timer_(std::move(fine_timer)) {}

// Restores the timer if it is still raised, as after a Shutdown during play. Held notes are not
// released here; finish or a Shutdown request has to do that first.
MidiOutState::~MidiOutState() {
    if (timer_raised_ && fine_timer_)
        fine_timer_(false);
}

std::optional<Instant> MidiOutState::next_deadline() const {
    std::optional<Instant> deadline;
    auto consider = [&](Instant t) {
        if (!deadline || t < *deadline)
            deadline = t;
    };
    if (schedule_) {
        const PlayTimeline& tl = schedule_->timeline;
        if (tl.anchor && !tl.paused && tl.time_scale > 0) {
            const auto& events = schedule_->events->events;
            const double length = schedule_->events->length;
            // Counted in beats from the start of the first pass. With length 4, loop_count 1 and
            // the next event at beat 1 the target is 5; from position 0 at 2 beats per second that
            // is 2.5 s after the anchor. Past the last event the clip's end is the target.
            const double target =
                static_cast<double>(schedule_->loop_count) * length
                + (schedule_->next_index < events.size() ? events[schedule_->next_index].time
                                                         : length);
            double wait = (target - tl.position) / tl.time_scale;
            if (!(wait > 0))  // also NaN
                wait = 0;
            // The limit also keeps the cast in range: 1e9 s is 1e18 ns, which fits in 64 bits, and
            // an infinite wait fails the test.
            if (wait <= kLongestWaitSeconds)
                consider(*tl.anchor
                         + std::chrono::duration_cast<Instant::duration>(
                             std::chrono::duration<double>(wait)));
        }
    }
    if (test_deadline_)
        consider(*test_deadline_);
    // Has to match the idle test at the end of service, or the caller would wake for nothing or
    // miss the close.
    if (!test_deadline_ && !schedule_ && port_ && connection_)
        consider(last_activity_ + kIdleClose);
    return deadline;
}

// Ends the test chord too, since its note-ons were tracked in book_, so its deadline can go. A
// failed release is logged and not reported to the caller.
void MidiOutState::silence() {
    test_deadline_.reset();
    if (connection_) {
        auto released = release_held_midi(book_, *connection_);
        if (!released)
            base::diag("MIDI out: ", released.error().message);
    } else {
        // No port to send to: drop the records so they are not released on a port opened later.
        book_.clear();
    }
}

void MidiOutState::close() {
    connection_.reset();
}

void MidiOutState::reposition() {
    ScheduleState& s = *schedule_;
    const double length = s.events->length;
    const double r = std::max(s.timeline.position, 0.0);
    s.loop_count =
        s.looping && length > 0 ? base::saturating_cast<std::uint64_t>(std::floor(r / length)) : 0;
    const double within = r - static_cast<double>(s.loop_count) * length;
    const auto& events = s.events->events;
    s.next_index = static_cast<std::size_t>(
        std::lower_bound(events.begin(), events.end(), within,
                         [](const MidiEvent& e, double t) { return e.time < t; })
        - events.begin());
}

void MidiOutState::send_test_note_offs() {
    if (!test_deadline_)
        return;
    test_deadline_.reset();
    if (!connection_)
        return;
    // The stored messages carry the channel the chord started on, which a Configure since then may
    // have changed.
    for (const MidiEvent& off : test_note_offs_)
        (void)track_midi_message(book_, off, *connection_);
}

base::Result<> MidiOutState::ensure_connection() {
    if (connection_)
        return {};
    VESK_TRY_ASSIGN(connection_, opener_(port_));
    return {};
}

void MidiOutState::fail_schedule(std::string message) {
    // Read before the reset destroys it. A caller holding a reference into schedule_ must return
    // right after this method.
    const std::uint64_t serial = schedule_->serial;
    schedule_.reset();
    silence();
    close();
    (void)notices_.send(notice::Failed{std::move(message), serial});
}

base::Result<> MidiOutState::configure(const records::MidiOutput& output) {
    // Compared before the members are overwritten. The channel is left out: scheduled events
    // already carry theirs, so a new channel matters to the next test chord and cuts no notes.
    const bool unchanged = output.enabled == enabled_ && output.port == port_;
    if (!unchanged) {
        silence();
        close();
    }
    port_ = output.port;
    channel_ = output.channel;
    enabled_ = output.enabled;
    if (!enabled_) {
        schedule_.reset();
        return {};
    }
    // With no port name the open is tried at once, so its error becomes the reply; a named port
    // waits until a schedule or test needs it.
    if (!port_ && !connection_)
        return ensure_connection();
    return {};
}

base::Result<> MidiOutState::test(Instant now) {
    // A chord still sounding ends first, because its stored note-offs are overwritten below.
    send_test_note_offs();
    const std::uint8_t channel = channel_ ? midi_channel_index(*channel_) : std::uint8_t{0};
    if (!enabled_)
        return base::fail(std::string(kTurnOnFirstMessage));
    VESK_TRY(ensure_connection());
    static constexpr std::uint8_t kChord[] = {60, 64, 67};
    for (std::uint8_t note : kChord) {
        const MidiEvent on{0.0, {static_cast<std::uint8_t>(0x90 | channel), note, 96}, 3};
        VESK_TRY(track_midi_message(book_, on, *connection_));
    }
    for (std::size_t i = 0; i < 3; ++i)
        test_note_offs_[i] =
            MidiEvent{0.0, {static_cast<std::uint8_t>(0x80 | channel), kChord[i], 0}, 3};
    test_deadline_ = now + kTestNoteLength;
    last_activity_ = now;
    return {};
}

bool MidiOutState::handle(MidiOutRequest request, Instant now) {
    return std::visit(Overloaded{
                          [&](request::Configure& r) {
                              auto result = configure(r.output);
                              if (r.reply)
                                  (void)r.reply->send(std::move(result));
                              else if (!result)
                                  base::diag("MIDI out: ", result.error().message);
                              return true;
                          },
                          [&](request::Schedule& r) {
                              silence();
                              schedule_ = ScheduleState{std::move(r.events), r.serial, 0, 0,
                                                        r.timeline,          r.looping};
                              // A null list becomes an empty one, since reposition, next_deadline
                              // and play_due dereference it unchecked.
                              if (!schedule_->events)
                                  schedule_->events = std::make_shared<const MidiEventListData>();
                              reposition();
                              return true;
                          },
                          [&](request::Pause& r) {
                              silence();
                              if (schedule_) {
                                  schedule_->timeline = r.timeline;
                                  schedule_->looping = r.looping;
                                  reposition();
                              }
                              return true;
                          },
                          [&](request::Resume& r) {
                              // No reposition here: loop_count and next_index stand as Pause left
                              // them, so the new timeline has to start from the paused position.
                              if (schedule_) {
                                  schedule_->timeline = r.timeline;
                                  schedule_->looping = r.looping;
                              }
                              return true;
                          },
                          [&](request::Stop&) {
                              silence();
                              schedule_.reset();
                              return true;
                          },
                          [&](request::Test& r) {
                              (void)r.reply.send(test(now));
                              return true;
                          },
                          [&](request::Shutdown& r) {
                              // The answer goes last, so the requester hears back after the
                              // release was attempted and the port closed.
                              silence();
                              close();
                              (void)r.reply.send(ShutdownDone{});
                              return false;
                          },
                      },
                      request);
}

// Needs a schedule with an anchor and an open connection, which service checks first. s refers
// into schedule_, so it must not be used after fail_schedule or the reset at the clip's end.
void MidiOutState::play_due(Instant now) {
    ScheduleState& s = *schedule_;
    const auto& events = s.events->events;
    const double length = s.events->length;
    const double scale = s.timeline.time_scale;
    const double p =
        s.timeline.position + std::max(0.0, seconds_between(*s.timeline.anchor, now)) * scale;

    if (length > 0 && s.looping && p - static_cast<double>(s.loop_count) * length > 2 * length) {
        // Far behind: don't replay the missed passes, pick up where the clip is now.
        if (auto released = release_held_midi(book_, *connection_); !released)
            return fail_schedule(released.error().message);
        s.timeline = PlayTimeline{now, p, scale, false};
        s.looping = true;
        reposition();
    }

    // Both limits are in beats: at 2 beats per second the horizon lies 0.001 beats ahead and a
    // note-on may be 1 beat late.
    const double horizon = p + kHorizonSeconds * scale;
    const double late_limit = kLateSeconds * scale;
    while (true) {
        const double base = static_cast<double>(s.loop_count) * length;
        if (s.next_index < events.size()) {
            const MidiEvent& event = events[s.next_index];
            const double t = base + event.time;
            if (horizon < t)
                return;
            ++s.next_index;
            if (is_note_on(event) && horizon - t > late_limit)
                continue;  // too late to be musical; its note-off will send nothing
            if (auto sent = track_midi_message(book_, event, *connection_); !sent)
                return fail_schedule(sent.error().message);
            continue;
        }
        if (horizon < base + length)
            return;
        // A clip without length must not wrap: base would stand still and the loop would not end.
        if (length > 0 && s.looping) {
            ++s.loop_count;
            s.next_index = 0;
            continue;
        }
        if (auto released = release_held_midi(book_, *connection_); !released)
            return fail_schedule(released.error().message);
        const std::uint64_t serial = s.serial;
        schedule_.reset();
        (void)notices_.send(notice::Ended{serial});
        return;
    }
}

void MidiOutState::service(Instant now) {
    if (test_deadline_ && now >= *test_deadline_)
        send_test_note_offs();

    if (schedule_) {
        // handle accepts a schedule while output is off; it fails here, so the engine gets a
        // notice.
        if (!enabled_) {
            fail_schedule(std::string(kTurnOnFirstMessage));
        } else if (auto opened = ensure_connection(); !opened) {
            fail_schedule(opened.error().message);
        } else if (schedule_->timeline.anchor && !schedule_->timeline.paused) {
            play_due(now);
        }
    }

    // play_due may have ended or failed the schedule, so it is tested again from here on.
    if (schedule_ || test_deadline_)
        last_activity_ = now;

    if (schedule_) {
        // The callback runs on a change of state, not on each pass; a paused schedule counts as
        // not playing.
        const bool wanted = schedule_->timeline.anchor && !schedule_->timeline.paused;
        if (wanted != timer_raised_) {
            timer_raised_ = wanted;
            if (fine_timer_)
                fine_timer_(wanted);
        }
    } else if (timer_raised_) {
        timer_raised_ = false;
        if (fine_timer_)
            fine_timer_(false);
    }

    // silence comes before close because a release needs the connection. The next schedule or test
    // reopens the port through ensure_connection.
    if (connection_ && port_ && !schedule_ && !test_deadline_
        && now >= last_activity_ + kIdleClose) {
        silence();
        close();
    }
}

void MidiOutState::finish() {
    silence();
    close();
}

}  // namespace vesk::midi_out
