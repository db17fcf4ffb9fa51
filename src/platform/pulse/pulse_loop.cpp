/*
 * Runs a PulseAudio threaded main loop and keeps one context on it, replaced once it is no longer
 * ready. Callers hold the loop's lock, call ensure_ready, then start operations and hand them to
 * wait. Context state changes arrive on the loop's thread and wake the waiting caller by a signal.
 */
#include "platform/pulse/pulse_loop.hpp"

#include <chrono>

namespace vesk::platform::pulse {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);

void on_context_state(pa_context*, void* user) {
    pa_threaded_mainloop_signal(static_cast<PulseLoop*>(user)->loop, 0);
}

}  // namespace

PulseLoop::PulseLoop(const char* thread_name) {
    loop = pa_threaded_mainloop_new();
    if (loop) {
        pa_threaded_mainloop_set_name(loop, thread_name);
        pa_threaded_mainloop_start(loop);
    }
}

PulseLoop::~PulseLoop() {
    if (!loop)
        return;
    {
        // The lock must be released before the stop below, which joins the loop's thread and would
        // deadlock otherwise.
        LoopLock lock(loop);
        drop_context();
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

void PulseLoop::drop_context() {
    if (!context)
        return;
    // Cleared first, since disconnecting changes the state and would call back into this object.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

std::string PulseLoop::error_text() const {
    return context ? pa_strerror(pa_context_errno(context)) : "no connection to the sound server";
}

base::Result<> PulseLoop::ensure_ready() {
    if (!loop)
        return base::fail("cannot create the PulseAudio main loop");
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY)
        return {};
    drop_context();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Brimloft Rururazer");
    if (!context)
        return base::fail("cannot create a PulseAudio context");
    pa_context_set_state_callback(context, &on_context_state, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Taken before drop_context nulls the context, or the server's reason would be lost.
        std::string text = error_text();
        drop_context();
        return base::fail(text);
    }
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY)
            return {};
        if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline) {
            std::string text = error_text();
            drop_context();
            return base::fail(text);
        }
        // Gives up the lock while asleep, so the loop's thread can run on_context_state.
        pa_threaded_mainloop_wait(loop);
    }
}

// A null operation returns at once. The operation's own callback must signal the loop, as
// completion alone does not wake this wait.
void PulseLoop::wait(pa_operation* op) {
    if (!op)
        return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
}

}  // namespace vesk::platform::pulse
