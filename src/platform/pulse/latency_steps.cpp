/*
 * Moves an index through the rising latency steps; each underflow restarts the quiet stretch, even
 * one that raises nothing.
 */
#include "platform/pulse/latency_steps.hpp"

#include <utility>

namespace vesk::platform::pulse {

LatencySteps::LatencySteps(const base::Clock& clock, LatencyStepRules rules)
    : clock_(clock), rules_(std::move(rules)), quiet_since_(clock.now()) {
    // target_ms() indexes the list unchecked, so it must never be empty.
    if (rules_.steps_ms.empty())
        rules_.steps_ms = LatencyStepRules{}.steps_ms;
}

bool LatencySteps::underflow() {
    const auto now = clock_.now();
    quiet_since_ = now;
    if (raised_at_ && now - *raised_at_ < rules_.burst)
        return false;
    if (step_ + 1 >= rules_.steps_ms.size())
        return false;
    ++step_;
    raised_at_ = now;
    return true;
}

bool LatencySteps::lower_when_quiet() {
    const auto now = clock_.now();
    bool lowered = false;
    while (step_ > 0 && now - quiet_since_ >= rules_.quiet) {
        --step_;
        // Moving on by one stretch, not to now, keeps the remainder: 150 s lowers two steps of 60
        // s and leaves 30 s counted.
        quiet_since_ += rules_.quiet;
        lowered = true;
    }
    return lowered;
}

}  // namespace vesk::platform::pulse
