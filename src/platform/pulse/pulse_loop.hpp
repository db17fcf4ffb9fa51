#pragma once
// A connection to the sound server on a threaded main loop, for output and capture:
// every libpulse call happens under the loop's lock (LoopLock), callbacks run on the
// loop's thread. Connects lazily and again after the server was lost.

#include <memory>
#include <string>

#include <pulse/pulseaudio.h>

#include "base/result.hpp"

namespace vesk::platform::pulse {

class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

struct PulseLoop {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    // The loop's thread carries `thread_name`.
    explicit PulseLoop(const char* thread_name);
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // Under the lock: a ready context, connecting (again) when needed.
    base::Result<> ensure_ready();
    // Under the lock: waits until the operation is done, then releases it.
    void wait(pa_operation* op);
    // The context's last error as text.
    std::string error_text() const;
    void drop_context();
};

}  // namespace vesk::platform::pulse
