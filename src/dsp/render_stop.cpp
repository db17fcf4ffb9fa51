/*
 * Combines a stop token and a clock deadline into one question, asked afresh at each call.
 */
#include "dsp/render_stop.hpp"

#include <utility>

namespace vesk::dsp {

// The clock is kept by address, so it must outlive this object.
RenderStop::RenderStop(std::stop_token token, const base::Clock& clock, base::Clock::duration limit)
    : token_(std::move(token)), clock_(&clock), deadline_(clock.now() + limit) {}

bool RenderStop::requested() const {
    return token_.stop_requested() || (clock_ != nullptr && clock_->now() >= deadline_);
}

base::Error RenderStop::reason() const {
    // Closing wins when both apply.
    if (token_.stop_requested())
        return base::Error{"The render was stopped because the program is closing"};
    return base::Error{"The render took too long and was stopped"};
}

}  // namespace vesk::dsp
