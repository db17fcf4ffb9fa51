#pragma once

// The application handle that commands and emitters reach the window through. Each
// host (the desktop window, the browser host) implements it; the shell never knows
// which one runs.

#include <functional>
#include <string>
#include <string_view>

namespace vesk::shell {

class Desktop;

// What the page can use in this host: a window of its own offers native dialogs, window
// buttons, file drags and a zoom; a browser tab offers none of them, and the page then
// uses its own folder browser, downloads and scaling.
struct HostFeatures {
    bool native_dialogs = true;
    bool window_controls = true;
    bool drag_out = true;
    bool zoom = true;
};

class Host {
  public:
    virtual ~Host() = default;

    // Sends an event to every window; payload_json is JSON text ("null" for none).
    // Callable from any thread; never blocks on the page.
    virtual void emit(std::string_view name, std::string payload_json) = 0;

    // Asks the event loop to end with this exit code (the exit steps run first).
    virtual void request_exit(int code) = 0;

    // Runs the closure on the main thread, later.
    virtual void run_on_main(std::function<void()> closure) = 0;

    // The desktop services of this host: dialogs, window operations, opener.
    virtual Desktop& desktop() = 0;

    // Brings the window to the front, as a second start asks. Callable from any
    // thread; a host without a window of its own has nothing to show.
    virtual void present_window() {}

    virtual HostFeatures features() const { return {}; }

    // Shows (true) or clears the recording dot on the window's icon; callable from any
    // thread. A host without a window icon does nothing.
    virtual void set_recording_indicator(bool) {}

    // False once the page can no longer hear events (its process ended, nothing is
    // loaded), so nothing that waits for the page's answer may hold the window.
    virtual bool page_alive() const { return true; }
};

}  // namespace vesk::shell
