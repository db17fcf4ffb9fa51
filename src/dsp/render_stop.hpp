#pragma once
// dsp/render_stop.hpp: how a render learns that it must end before it is done: the
// program is closing (its stop source was asked to stop), or the render has run past
// its time limit. Offline passes look between blocks of a few thousand frames, so a
// render ends within a fraction of a second of either; the caller of a pass that saw the
// stop drops what it made and answers with reason().

#include <stop_token>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace vesk::dsp {

class RenderStop {
  public:
    // Never stops.
    RenderStop() = default;
    // Stops when `token` is asked to, or once `limit` has passed on `clock` from now.
    RenderStop(std::stop_token token, const base::Clock& clock, base::Clock::duration limit);

    bool requested() const;
    // Why the render ended: the program is closing, or the time limit passed.
    base::Error reason() const;

  private:
    std::stop_token token_;
    const base::Clock* clock_ = nullptr;
    base::Clock::time_point deadline_{};
};

}  // namespace vesk::dsp
