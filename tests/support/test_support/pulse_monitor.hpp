#pragma once
// For tests and benchmarks: what arrives at a sink's monitor and when sound first does,
// read in 5 ms pieces on a thread of its own.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform::pulse::test {

class MonitorListener {
  public:
    using Clock = std::chrono::steady_clock;

    // Records the monitor of `sink` on the server PULSE_SERVER names; null when it cannot.
    static std::unique_ptr<MonitorListener> start(const std::string& sink);
    ~MonitorListener();
    MonitorListener(const MonitorListener&) = delete;
    MonitorListener& operator=(const MonitorListener&) = delete;

    // Forgets the sound heard so far: the next loud piece counts.
    void reset();
    // The mono frames read since the last reset or take (at most 60 s of them).
    std::vector<float> take();
    // When the first piece holding a sample above 0.0001 arrived since the last reset;
    // nothing when none came within `timeout`.
    std::optional<Clock::time_point> wait_for_sound(std::chrono::milliseconds timeout);

    struct State;

  private:
    explicit MonitorListener(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace vesk::platform::pulse::test
