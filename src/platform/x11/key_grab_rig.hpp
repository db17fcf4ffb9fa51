#pragma once

// What the key grab tests share: a private X server for the test binary, the presses a
// grab reported, keys sent with xdotool through the server's test extension (as a
// keyboard would), and a second client that holds keys of its own.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib's None and Bool are names in the test framework too; these tests do without them.
#undef None
#undef Bool
#include <gtest/gtest.h>

#include "shell/global_shortcuts.hpp"
#include "test_support/tools.hpp"
#include "test_support/xvfb.hpp"

namespace vesk::platform::x11::testing {

// The server lives as long as the test binary; DISPLAY names it.
inline bool private_display() {
    static vesk::test::Xvfb server;
    if (server.display().empty())
        return false;
    setenv("DISPLAY", server.display().c_str(), 1);
    return true;
}

// xdotool with `args`; fails the test when it does.
inline void xdotool(const std::vector<std::string>& args) {
    const auto run = vesk::test::run_program("xdotool", args);
    EXPECT_EQ(run.exit_code, 0) << run.output;
}

class Presses {
  public:
    shell::ShortcutPressed handler() {
        return [this](const std::string& accelerator) {
            std::lock_guard lock(mutex_);
            seen_.push_back(accelerator);
            changed_.notify_all();
        };
    }

    // The presses up to and with the next one of `marker`; the wait only bounds a
    // test that fails. The server delivers events in order, so every press sent
    // before the marker's is in.
    std::vector<std::string> until(const std::string& marker) {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex_);
        std::vector<std::string> out;
        const bool came = changed_.wait_for(lock, 30s, [&] {
            for (std::size_t i = 0; i < seen_.size(); ++i) {
                if (seen_[i] == marker) {
                    out.assign(seen_.begin(), seen_.begin() + static_cast<long>(i));
                    seen_.erase(seen_.begin(), seen_.begin() + static_cast<long>(i) + 1);
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(came) << "no press of " << marker;
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

// Another program on the same display.
class OtherClient {
  public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_)
            XCloseDisplay(display_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    Display* display() const { return display_; }

    // Grabs the key with exactly these modifiers; the X error code, 0 when granted.
    int grab(const char* keysym, unsigned modifiers) {
        return sync_errors([&] {
            XGrabKey(display_, XKeysymToKeycode(display_, XStringToKeysym(keysym)), modifiers,
                     DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
        });
    }
    void ungrab(const char* keysym, unsigned modifiers) {
        sync_errors([&] {
            XUngrabKey(display_, XKeysymToKeycode(display_, XStringToKeysym(keysym)), modifiers,
                       DefaultRootWindow(display_));
        });
    }

  private:
    static int& last_error() {
        static int code = 0;
        return code;
    }
    template <class F>
    int sync_errors(F requests) {
        last_error() = 0;
        XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent* e) {
            last_error() = e->error_code;
            return 0;
        });
        requests();
        XSync(display_, False);
        XSetErrorHandler(before);
        return last_error();
    }

    Display* display_;
};

}  // namespace vesk::platform::x11::testing
