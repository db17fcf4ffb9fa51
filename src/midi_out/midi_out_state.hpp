#pragma once

// What the MIDI-out thread owns and how it reacts, without the thread: each request
// and each service pass gets the current instant, so tests play schedules against
// exact times. The thread (midi_out_thread.hpp) only waits and feeds it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "midi_out/bookkeeping.hpp"
#include "midi_out/midi_out_requests.hpp"

namespace vesk::midi_out {

inline constexpr std::string_view kTurnOnFirstMessage = "Turn on MIDI out first";

// Finer timer wake-ups for the calling thread while a schedule plays (true) and the
// default again (false).
void set_fine_timer(bool fine);

class MidiOutState {
  public:
    MidiOutState(base::Sender<MidiOutNotice> notices, MidiPortOpener opener, Instant start,
                 std::function<void(bool)> fine_timer = set_fine_timer);
    ~MidiOutState();
    MidiOutState(const MidiOutState&) = delete;
    MidiOutState& operator=(const MidiOutState&) = delete;

    // The earliest of: the next event, the test note-offs, the idle close.
    std::optional<Instant> next_deadline() const;
    // False once the thread must end (after Shutdown's answer).
    bool handle(MidiOutRequest request, Instant now);
    // After every request and every time-out.
    void service(Instant now);
    // Every sender is gone: silence and close.
    void finish();

    bool has_schedule() const { return schedule_.has_value(); }
    bool connected() const { return connection_ != nullptr; }
    bool timer_raised() const { return timer_raised_; }
    const MidiOutBookkeeping& bookkeeping() const { return book_; }

  private:
    struct ScheduleState {
        MidiEventList events;
        std::uint64_t serial = 0;
        std::uint64_t loop_count = 0;
        std::size_t next_index = 0;
        PlayTimeline timeline;
        bool looping = false;
    };

    void silence();
    void close();
    void reposition();
    void send_test_note_offs();
    base::Result<> ensure_connection();
    void fail_schedule(std::string message);
    void play_due(Instant now);
    base::Result<> configure(const records::MidiOutput& output);
    base::Result<> test(Instant now);

    base::Sender<MidiOutNotice> notices_;
    MidiOutBookkeeping book_;
    std::optional<ScheduleState> schedule_;
    std::optional<std::string> port_;
    std::optional<std::uint8_t> channel_ = 1;
    bool enabled_ = false;
    Instant last_activity_;
    std::optional<Instant> test_deadline_;
    std::array<MidiEvent, 3> test_note_offs_{};
    MidiPortOpener opener_;
    std::unique_ptr<MidiOutConnection> connection_;
    std::function<void(bool)> fine_timer_;
    bool timer_raised_ = false;
};

}  // namespace vesk::midi_out
