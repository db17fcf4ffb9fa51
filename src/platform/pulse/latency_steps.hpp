#pragma once
// platform/pulse/latency_steps.hpp: the target latency of the output stream, raised a
// step each time the stream runs dry and lowered a step after each long stretch
// without, as the sound server does for its own devices' buffers. A quiet machine keeps
// the short first step, so a new sound is heard soon; a busy one gives up some of that
// for sound that holds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.hpp"

namespace vesk::platform::pulse {

struct LatencyStepRules {
    std::vector<std::uint32_t> steps_ms = {30, 60, 100, 150};  // rising; the first is kept
                                                               // while it holds
    // Underflows this soon after a raise belong to the stall that caused it (or came
    // before the server took the new target): they raise nothing more.
    base::Clock::duration burst = std::chrono::seconds(1);
    // Each stretch this long without an underflow lowers the target one step.
    base::Clock::duration quiet = std::chrono::seconds(60);
};

// Not thread-safe: one thread (the sound server's loop, under its lock) owns it.
class LatencySteps {
  public:
    explicit LatencySteps(const base::Clock& clock, LatencyStepRules rules = {});

    std::uint32_t target_ms() const { return rules_.steps_ms[step_]; }

    // The stream ran dry. True when the target rose a step: at most once per burst
    // window, and never past the top step.
    bool underflow();

    // True when the target fell: one step for each whole quiet stretch since the last
    // underflow or the last lowering (a check that comes late catches up).
    bool lower_when_quiet();

  private:
    const base::Clock& clock_;
    LatencyStepRules rules_;
    std::size_t step_ = 0;
    std::optional<base::Clock::time_point> raised_at_;
    base::Clock::time_point quiet_since_;
};

}  // namespace vesk::platform::pulse
