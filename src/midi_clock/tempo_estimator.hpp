#pragma once

// The DAW's tempo from MIDI clock (24 ticks per quarter note): a straight line fitted
// through the newest ticks, reported only when it is steady and has moved enough from
// the value shown. Whether the port's timestamps can be trusted is decided once per
// opened port, over its first quarter second.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace vesk::midi_clock {

// Up to 97 tick times, oldest first, without allocating.
class TickWindow {
  public:
    static constexpr std::size_t kCapacity = 97;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint64_t operator[](std::size_t i) const { return ticks_[(head_ + i) % kSlots]; }
    std::uint64_t newest() const { return (*this)[size_ - 1]; }
    // Appends; the oldest entry goes once more than kCapacity are held.
    void push(std::uint64_t tick);
    void keep_newest_only();
    void clear() { head_ = size_ = 0; }

  private:
    static constexpr std::size_t kSlots = kCapacity + 1;
    std::array<std::uint64_t, kSlots> ticks_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

struct TickFit {
    double slope = 0;           // microseconds per tick
    double standard_error = 0;  // of the slope
};

// Least squares of tick time against tick number from `start`; none with fewer than
// three ticks or a slope that is not positive.
std::optional<TickFit> fit_tick_interval(const TickWindow& window, std::size_t start);

class TempoEstimator {
  public:
    enum class TimingSource : std::uint8_t { kUndecided, kLayerTimestamps, kArrival };

    // One real-time message (0xF8, 0xFA, 0xFB or 0xFC), times in microseconds; the
    // newly reported tempo (BPM as shown), or none.
    std::optional<double> step(std::uint64_t timestamp, std::uint64_t arrival, std::uint8_t status);
    // A new port: everything starts afresh, the timestamp check included.
    void reset() { *this = TempoEstimator(); }

    TimingSource timing_source() const { return source_; }
    std::size_t window_size() const { return window_.size(); }
    std::optional<double> last_reported() const { return last_reported_; }

  private:
    void tick_reset();

    std::optional<std::pair<std::uint64_t, std::uint64_t>> origin_;  // (timestamp, arrival)
    TimingSource source_ = TimingSource::kUndecided;
    std::optional<double> last_reported_;
    TickWindow window_;
    std::deque<double> history_;
    std::uint64_t ticks_since_report_ = 0;
};

}  // namespace vesk::midi_clock
