#pragma once

// Time as the program's timed waits read it. Production code takes a Clock& (usually
// system_clock()); tests pass a FakeClock and move time by hand, so a 90 s idle
// timeout runs in microseconds.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vesk::base {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;
    using wall_time_point = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    // Monotonic time, for deadlines and intervals.
    virtual time_point now() const = 0;
    // Calendar time, for stamps shown or stored.
    virtual wall_time_point wall_now() const = 0;
    virtual void sleep_until(time_point deadline) = 0;
    virtual void sleep_for(duration d) { sleep_until(now() + d); }
};

class SystemClock final : public Clock {
  public:
    time_point now() const override;
    wall_time_point wall_now() const override;
    void sleep_until(time_point deadline) override;
    void sleep_for(duration d) override;
};

// The process-wide system clock.
Clock& system_clock();

// Time stands still until advance(). Sleepers block until time reaches their
// deadline; tests wait for them with wait_for_sleepers instead of sleeping.
class FakeClock final : public Clock {
  public:
    // Starts one day after the steady epoch and at 2024-01-01 00:00:00 UTC.
    FakeClock();
    FakeClock(time_point start, wall_time_point wall_start);

    time_point now() const override;
    wall_time_point wall_now() const override;
    void sleep_until(time_point deadline) override;

    // Moves both times forward and wakes the sleepers whose deadline has come.
    void advance(duration d);
    // Sets calendar time only (as when the user changes the system clock).
    void set_wall(wall_time_point wall);

    // Threads blocked in sleep_until / sleep_for now.
    std::size_t sleepers() const;
    // Waits up to `real_timeout` of real time until at least `count` threads sleep.
    bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout) const;

  private:
    mutable std::mutex mu_;  // guards the members below
    mutable std::condition_variable changed_;
    time_point now_;
    wall_time_point wall_;
    std::size_t sleepers_ = 0;
};

}  // namespace vesk::base
