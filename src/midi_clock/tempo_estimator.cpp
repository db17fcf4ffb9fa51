/*
 * Turns timed MIDI clock messages into tempos worth showing. Each step picks a time source, adds
 * the tick to a sliding window and fits a straight line through the whole window and through its
 * last beat. If the two disagree, measuring starts afresh; if they agree, the tempo is rounded and
 * held back until it is steady and differs enough from the last report. State carries over between
 * calls, so messages must come in order.
 */
#include "midi_clock/tempo_estimator.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/diagnostics.hpp"
#include "base/json/number_format.hpp"

namespace vesk::midi_clock {

namespace {

constexpr std::uint64_t kRateCheckMicros = 250'000;
// A longer gap restarts the window, so a clock slower than 10 BPM (2'500'000 / 250'000) is never
// measured.
constexpr std::uint64_t kLongestGapMicros = 250'000;
constexpr std::size_t kFewestTicks = 49;    // two beats
constexpr std::size_t kRecentTicks = 25;    // one beat
constexpr std::size_t kHistoryLength = 24;  // one estimate per tick over a beat
constexpr std::uint64_t kTicksBetweenReports = 24;

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

void TickWindow::push(std::uint64_t tick) {
    ticks_[(head_ + size_) % kSlots] = tick;
    ++size_;
    if (size_ > kCapacity) {
        head_ = (head_ + 1) % kSlots;
        --size_;
    }
}

// Moves the head onto the newest slot without copying. An empty window must return first, as there
// is no newest tick to keep.
void TickWindow::keep_newest_only() {
    if (size_ == 0)
        return;
    head_ = (head_ + size_ - 1) % kSlots;
    size_ = 1;
}

// Least-squares line of tick time against tick index: the slope is µs per tick, with its standard
// error. Three ticks are the minimum because the error divides by count - 2.
std::optional<TickFit> fit_tick_interval(const TickWindow& window, std::size_t start) {
    if (window.size() < start + 3)
        return std::nullopt;
    const std::size_t n = window.size() - start;
    const double count = static_cast<double>(n);
    const std::uint64_t first = window[start];
    double mean_y = 0;
    for (std::size_t i = 0; i < n; ++i)
        mean_y += static_cast<double>(minus_or_zero(window[start + i], first));
    mean_y /= count;
    const double mean_x = (count - 1) / 2;
    // Closed form of the summed squared index distances from the mean: for 3 ticks, (9 - 1) * 3 /
    // 12 = 2, the same as 1 + 0 + 1.
    const double sxx = (count * count - 1) * count / 12;
    double sxy = 0;
    for (std::size_t i = 0; i < n; ++i)
        sxy += (static_cast<double>(minus_or_zero(window[start + i], first)) - mean_y)
               * (static_cast<double>(i) - mean_x);
    const double slope = sxy / sxx;
    if (!(slope > 0))
        return std::nullopt;
    double residuals = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = static_cast<double>(minus_or_zero(window[start + i], first)) - mean_y
                         - (static_cast<double>(i) - mean_x) * slope;
        residuals += r * r;
    }
    return TickFit{slope, std::sqrt(residuals / (count - 2) / sxx)};
}

void TempoEstimator::tick_reset() {
    window_.clear();
    history_.clear();
    last_reported_.reset();
    ticks_since_report_ = 0;
}

std::optional<double> TempoEstimator::step(std::uint64_t timestamp, std::uint64_t arrival,
                                           std::uint8_t status) {
    if (source_ == TimingSource::kUndecided) {
        if (!origin_) {
            origin_ = {timestamp, arrival};
            return std::nullopt;
        }
        const std::uint64_t elapsed = minus_or_zero(arrival, origin_->second);
        if (elapsed < kRateCheckMicros)
            return std::nullopt;
        // A layer clock that advances 250 while 250'000 µs pass gives 0.001, so arrival times are
        // used. The choice is made once and survives tick_reset.
        const double ratio = static_cast<double>(minus_or_zero(timestamp, origin_->first))
                             / static_cast<double>(elapsed);
        if (ratio >= 0.5 && ratio <= 2.0) {
            source_ = TimingSource::kLayerTimestamps;
        } else {
            source_ = TimingSource::kArrival;
            base::diag("the DAW's clock timestamps run " + json::format_f64(ratio)
                       + " times real time; timing ticks by when they arrive");
        }
    }
    const std::uint64_t tick = source_ == TimingSource::kLayerTimestamps ? timestamp : arrival;

    if (status == 0xFA || status == 0xFB || status == 0xFC) {
        tick_reset();
        return std::nullopt;
    }
    if (status != 0xF8)
        return std::nullopt;

    // The order test comes first because the unsigned subtraction would wrap for a tick older than
    // the newest.
    if (!window_.empty()
        && (tick < window_.newest() || tick - window_.newest() > kLongestGapMicros))
        tick_reset();
    window_.push(tick);
    ++ticks_since_report_;
    if (window_.size() < kFewestTicks)
        return std::nullopt;

    const auto whole = fit_tick_interval(window_, 0);
    const auto recent = fit_tick_interval(window_, window_.size() - kRecentTicks);
    if (!whole || !recent)
        return std::nullopt;
    const double s = whole->slope;
    // With little jitter the limit is 0.1 %: 20833 µs overall against 20800 µs recently differs by
    // about 0.16 % and restarts.
    if (std::abs(recent->slope / s - 1)
        > std::max(4 * recent->standard_error / recent->slope, 0.001)) {
        // The tempo changed: measure afresh from the newest tick.
        window_.keep_newest_only();
        history_.clear();
        return std::nullopt;
    }
    const double bpm = 2'500'000.0 / s;
    if (bpm > 1000)
        return std::nullopt;

    history_.push_back(bpm);
    double deviation = 0;
    // Compares with the estimate 24 ticks back; until there is one, deviation stays 0 and counts
    // as settled.
    if (history_.size() > kHistoryLength) {
        deviation = std::abs(bpm - history_.front());
        history_.pop_front();
    }
    const double error = whole->standard_error * bpm / s;

    double shown = std::round(bpm);
    // Snaps to a whole number within 0.03 to 0.1 BPM, depending on the error: with a tiny error
    // 119.98 shows as 120, but 119.95 stays.
    if (std::abs(bpm - shown) > std::min(0.1, std::max(0.03, 2 * error)))
        shown = std::round(bpm * 100) / 100;

    const bool settled = deviation <= std::max(2 * error, 0.02);
    // Before the window is full, only a precise whole-number tempo may be reported; a fractional
    // one waits for the full window.
    const bool steady = window_.size() >= TickWindow::kCapacity
                            ? settled
                            : error <= 0.02 && shown == std::round(shown) && settled;
    if (!steady)
        return std::nullopt;
    // A new report needs both a large enough change and 24 ticks since the last one.
    if (last_reported_
        && (std::abs(bpm - *last_reported_) < std::max(4 * error, 0.1)
            || ticks_since_report_ < kTicksBetweenReports))
        return std::nullopt;

    last_reported_ = shown;
    ticks_since_report_ = 0;
    return shown;
}

}  // namespace vesk::midi_clock
