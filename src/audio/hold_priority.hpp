#pragma once
// audio/hold_priority.hpp: the engine thread runs real-time while it holds the mixer.
//
// The output callback leaves a block silent when it finds the mixer lock taken, so a
// hand-over must never be stretched by the scheduler: on a busy machine a normal thread
// can be switched out in the middle of one for a whole time slice. For the few
// microseconds of a hand-over the engine thread takes the output loop's real-time
// priority, so no normal thread can preempt it; it returns to its own scheduling before
// anything slow (freeing the voices it took out). Where real-time scheduling is refused
// it is not asked for again.

#include <sched.h>

namespace vesk::audio {

class HoldPriority {
  public:
    HoldPriority() noexcept;
    ~HoldPriority() { restore(); }
    HoldPriority(const HoldPriority&) = delete;
    HoldPriority& operator=(const HoldPriority&) = delete;

    // Back to the scheduling the thread had; once.
    void restore() noexcept;
    bool raised() const noexcept { return raised_; }

  private:
    bool raised_ = false;
    int policy_ = SCHED_OTHER;
    sched_param param_{};
};

}  // namespace vesk::audio
