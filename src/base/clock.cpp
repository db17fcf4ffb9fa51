/*
 * Provides a real clock that forwards to the standard library and a fake one that moves only when
 * told. The fake guards both of its times and its sleeper count with one mutex, and one condition
 * variable serves both the sleeping threads and the tests waiting for them to sleep.
 */
#include "base/clock.hpp"

#include <thread>

namespace vesk::base {

Clock::time_point SystemClock::now() const {
    return std::chrono::steady_clock::now();
}

Clock::wall_time_point SystemClock::wall_now() const {
    return std::chrono::system_clock::now();
}

void SystemClock::sleep_until(time_point deadline) {
    std::this_thread::sleep_until(deadline);
}

void SystemClock::sleep_for(duration d) {
    std::this_thread::sleep_for(d);
}

Clock& system_clock() {
    // Never destroyed: threads that are never joined read it while the process exits.
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

FakeClock::FakeClock()
    : FakeClock(time_point(std::chrono::hours(24)),
                wall_time_point(std::chrono::seconds(1704067200))) {}

FakeClock::FakeClock(time_point start, wall_time_point wall_start)
    : now_(start), wall_(wall_start) {}

Clock::time_point FakeClock::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

Clock::wall_time_point FakeClock::wall_now() const {
    std::lock_guard lock(mu_);
    return wall_;
}

void FakeClock::sleep_until(time_point deadline) {
    std::unique_lock lock(mu_);
    // A deadline already reached returns without being counted as a sleeper.
    if (now_ >= deadline)
        return;
    // Counted under the lock that the wait releases, so once a test sees this sleeper, a later
    // advance() will reach it.
    ++sleepers_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return now_ >= deadline; });
    // A woken thread stays counted until it gets the lock back, so sleepers() can lag briefly
    // behind advance().
    --sleepers_;
    changed_.notify_all();
}

void FakeClock::advance(duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
    wall_ += std::chrono::duration_cast<wall_time_point::duration>(d);
    changed_.notify_all();
}

void FakeClock::set_wall(wall_time_point wall) {
    std::lock_guard lock(mu_);
    wall_ = wall;
}

std::size_t FakeClock::sleepers() const {
    std::lock_guard lock(mu_);
    return sleepers_;
}

bool FakeClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout) const {
    std::unique_lock lock(mu_);
    // Measured in real time, since fake time stands still; returns false if the count is not
    // reached.
    return changed_.wait_for(lock, real_timeout, [&] { return sleepers_ >= count; });
}

}  // namespace vesk::base
