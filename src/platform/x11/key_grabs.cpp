/*
 * Holds key combinations on the root window of an X display and reports their presses through a
 * callback. Once started, one thread owns the connection: it makes the grabs, reads the events and
 * calls back. Other threads queue a job under the mutex, wake that thread through an eventfd and
 * block until the job's promise is answered. Refusals by the server come back as X errors, which
 * are trapped around each batch of requests and turned into results.
 */
#include "platform/x11/key_grabs.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "base/diagnostics.hpp"
#include "base/spawn.hpp"
#include "platform/x11/accelerator.hpp"

namespace vesk::platform::x11 {
namespace {

// X errors arrive through one handler for the whole process, which the toolkit's own
// connection uses too. A grab installs ours only while it waits for the server's
// answer, and ours passes every error of another connection on to the handler it
// replaced.
std::mutex trap_mutex;  // one trapped section at a time
std::atomic<Display*> trap_display{nullptr};
std::atomic<int> trapped_error{0};
std::atomic<XErrorHandler> replaced_handler{nullptr};

// Keeps the first error only: the exchange succeeds while the code is still 0, so later errors of
// the same batch do not overwrite it.
int trap_error(Display* display, XErrorEvent* event) {
    if (display == trap_display.load()) {
        int none = 0;
        trapped_error.compare_exchange_strong(none, event->error_code);
        return 0;
    }
    const XErrorHandler replaced = replaced_handler.load();
    return replaced ? replaced(display, event) : 0;
}

// Sends the requests and waits until the server has answered them all: the code of
// the first error, else 0.
template <class F>
int trapped(Display* display, F requests) {
    std::lock_guard lock(trap_mutex);
    trapped_error = 0;
    trap_display = display;
    replaced_handler = XSetErrorHandler(trap_error);
    requests();
    // Requests are buffered and their errors arrive later, so the round trip has to finish before
    // the old handler returns. False keeps the events that came in meanwhile in the queue.
    XSync(display, False);
    XSetErrorHandler(replaced_handler.load());
    trap_display = nullptr;
    return trapped_error.load();
}

// Which modifier bits this server gives Alt, Super and the two lock keys besides Caps
// Lock.
struct Masks {
    // The usual places of Alt and Super, kept when no key in the map says otherwise. A lock mask
    // of 0 means that no modifier carries that lock.
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    unsigned num_lock = 0;
    unsigned scroll_lock = 0;
};

Masks read_masks(Display* display) {
    Masks masks;
    bool alt = false, super = false;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return masks;
    // Shift, Lock and Control are fixed; Mod1 to Mod5 follow the keyboard.
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
        // The map is one flat array with max_keypermod entries for each modifier; a key code of 0
        // marks an unused entry.
        for (int k = 0; k < map->max_keypermod; ++k) {
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
            if (code == 0)
                continue;
            const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
            // The map's index is also the bit's position: Mod1MapIndex is 3, and 1 << 3 is
            // Mod1Mask.
            const unsigned bit = 1u << mod;
            if (sym == XK_Num_Lock) {
                masks.num_lock = bit;
            } else if (sym == XK_Scroll_Lock) {
                // For Alt and Super the lowest modifier that has such a key wins, while for the
                // locks the last one found does.
                masks.scroll_lock = bit;
            } else if ((sym == XK_Alt_L || sym == XK_Alt_R) && !alt) {
                masks.alt = bit;
                alt = true;
            } else if ((sym == XK_Super_L || sym == XK_Super_R) && !super) {
                masks.super = bit;
                super = true;
            }
        }
    }
    XFreeModifiermap(map);
    return masks;
}

// A combination as the server granted it. The key code and variants are stored because the masks
// can change later, and the ungrab has to name the same values as the grab.
struct Grab {
    std::string text;
    Accelerator accelerator;
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    std::vector<unsigned> variants;  // modifiers with each combination of the locks
};

// An event's state also carries pointer buttons and the keyboard group, which must not take part
// in the comparison with a grab.
constexpr unsigned kKeyModifiers =
    ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// Owns the display connection and the eventfd from construction on, and closes both even when
// start() failed.
class KeyGrabs final : public shell::GlobalShortcuts {
  public:
    KeyGrabs(Display* display, int wake, shell::ShortcutPressed on_press)
        : display_(display),
          root_(DefaultRootWindow(display)),
          wake_(wake),
          on_press_(std::move(on_press)) {}

    // The flag is set before the wake-up, so the woken thread sees it. The join has to come before
    // the closing, since the thread uses both descriptors until it ends.
    ~KeyGrabs() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_up();
        if (thread_.joinable())
            thread_.join();
        XCloseDisplay(display_);
        close(wake_);
    }

    // Runs on the caller's thread, which may use the connection because the event thread does not
    // exist until the last step.
    base::Result<void> start() {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(display_, True, &supported);
        detectable_repeat_ = supported != False;
        masks_ = read_masks(display_);
        // Without this handler Xlib ends the process when the connection breaks; with it the event
        // loop sees lost_ and stops.
        XSetIOErrorExitHandler(
            display_, [](Display*, void* self) { static_cast<KeyGrabs*>(self)->lost_ = true; },
            this);
        VESK_TRY_ASSIGN(thread_, base::spawn_named("vesk-shortcut", [this] { run(); }));
        return {};
    }

    base::Result<void> register_shortcut(const std::string& accelerator) override {
        return call([this, accelerator] { return grab(accelerator); });
    }

    base::Result<void> unregister_shortcut(const std::string& accelerator) override {
        return call([this, accelerator] { return release(accelerator); });
    }

  private:
    // Each job's promise is answered once, either in the loop of run() or among the jobs left at
    // its end.
    struct Job {
        std::function<base::Result<void>()> run;
        std::shared_ptr<std::promise<base::Result<void>>> done;
    };

    // Runs `job` on the event thread, which owns the connection, and waits for it.
    base::Result<void> call(std::function<base::Result<void>()> job) {
        auto done = std::make_shared<std::promise<base::Result<void>>>();
        auto answer = done->get_future();
        {
            std::lock_guard lock(mutex_);
            // Checked under the lock that run() takes to set ended_ and collect what is left. A
            // job is therefore either refused here or answered there, and no caller waits forever.
            // The event thread must not come here, nor may the press callback it runs: it would
            // wait for itself.
            if (stopping_ || ended_)
                return base::fail("the connection to the X display is gone");
            jobs_.push_back({std::move(job), done});
        }
        wake_up();
        return answer.get();
    }

    // The write can be ignored when it fails because the counter is full: the descriptor is
    // readable then, and the thread wakes anyway.
    void wake_up() {
        const std::uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }

    void run() {
        for (;;) {
            std::deque<Job> jobs;
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    break;
                // Taken out in one swap, so the jobs run without the lock and callers can queue
                // more meanwhile.
                jobs.swap(jobs_);
            }
            for (Job& job : jobs)
                job.done->set_value(job.run());
            // Answers to the jobs' requests may have brought events into the queue.
            while (!lost_ && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                handle(event);
            }
            if (lost_)
                break;
            // The queue has to be empty before this wait: poll sees only the socket, not events
            // that Xlib has already read from it.
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                base::diag("the shortcut thread cannot wait for the X display");
                break;
            }
            // The read sets the counter back to 0, so several wake-ups cost one round. A job
            // queued after the swap above has left the counter above 0, and poll returns at once.
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!read(wake_, &count, sizeof count);
            }
        }
        std::deque<Job> left;
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            left.swap(jobs_);
        }
        for (Job& job : left)
            job.done->set_value(base::fail("the connection to the X display is gone"));
    }

    unsigned ignored() const { return LockMask | masks_.num_lock | masks_.scroll_lock; }

    void handle(XEvent& event) {
        if (event.type == MappingNotify) {
            // Refreshes Xlib's cached keyboard map, from which later grabs look up their key
            // codes.
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingModifier)
                masks_ = read_masks(display_);
            return;
        }
        if (event.type == KeyRelease) {
            // Without detectable auto-repeat a held key sends a release and a press
            // with the same time stamp: that pair is no release.
            if (!detectable_repeat_ && XEventsQueued(display_, QueuedAfterReading) > 0) {
                // XPeekEvent blocks on an empty queue, hence the count before it. The press stays
                // queued and, as the key is still in down_, counts as a repeat.
                XEvent next;
                XPeekEvent(display_, &next);
                if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode
                    && next.xkey.time == event.xkey.time)
                    return;
            }
            down_.erase(event.xkey.keycode);
            return;
        }
        if (event.type != KeyPress)
            return;
        // A key still down repeats: one press however long it is held.
        if (!down_.insert(event.xkey.keycode).second)
            return;
        // With Num Lock on Mod2, Control+Shift+R arrives with state 1 + 4 + 16 = 21; without the
        // lock bit it is 5, the value the grab stores.
        const unsigned modifiers = event.xkey.state & kKeyModifiers & ~ignored();
        for (const Grab& g : grabs_) {
            if (g.keycode == event.xkey.keycode && g.modifiers == modifiers) {
                // Runs on the event thread without the mutex held, and holds up further events and
                // jobs until it returns.
                if (on_press_)
                    on_press_(g.text);
                return;
            }
        }
    }

    void ungrab(const Grab& g) {
        trapped(display_, [&] {
            for (unsigned variant : g.variants)
                XUngrabKey(display_, g.keycode, variant, root_);
        });
    }

    base::Result<void> grab(const std::string& text) {
        VESK_TRY_ASSIGN(Accelerator accelerator, parse_accelerator(text));
        // The same combination in another spelling succeeds without a second grab. Presses keep
        // reporting the first text, and one release ends it for both.
        for (const Grab& g : grabs_) {
            if (g.accelerator == accelerator)
                return {};
        }
        Grab g;
        g.text = text;
        g.accelerator = accelerator;
        g.keycode = XKeysymToKeycode(display_, accelerator.keysym);
        if (g.keycode == 0)
            return base::fail("this keyboard has no key for \"" + text + "\"");
        g.modifiers = (accelerator.control ? ControlMask : 0u)
                      | (accelerator.shift ? ShiftMask : 0u) | (accelerator.alt ? masks_.alt : 0u)
                      | (accelerator.super ? masks_.super : 0u);
        // The server matches modifiers exactly, so a grab for Control+Shift alone would miss the
        // key while Caps Lock or Num Lock is on.
        std::vector<unsigned> locks;
        for (unsigned lock : {unsigned(LockMask), masks_.num_lock, masks_.scroll_lock}) {
            if (lock != 0 && (lock & g.modifiers) == 0)
                locks.push_back(lock);
        }
        // Each bit of subset switches one lock on. Control+Shift is 5; with Caps Lock (2) and Num
        // Lock on Mod2 (16) the variants are 5, 7, 21 and 23.
        for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
            unsigned variant = g.modifiers;
            for (std::size_t i = 0; i < locks.size(); ++i) {
                if (subset & (1u << i))
                    variant |= locks[i];
            }
            g.variants.push_back(variant);
        }
        const int error = trapped(display_, [&] {
            for (unsigned variant : g.variants)
                XGrabKey(display_, g.keycode, variant, root_, False, GrabModeAsync, GrabModeAsync);
        });
        if (error != 0) {
            // Some variants may have been granted: none is kept.
            ungrab(g);
            // The server answers BadAccess when another client has grabbed the same key with the
            // same modifiers.
            if (error == BadAccess)
                return base::fail("another program holds these keys");
            return base::fail("the X server refused the key grab (error " + std::to_string(error)
                              + ")");
        }
        grabs_.push_back(std::move(g));
        return {};
    }

    base::Result<void> release(const std::string& text) {
        // Compares the parsed form, so any spelling of the combination releases it.
        VESK_TRY_ASSIGN(Accelerator accelerator, parse_accelerator(text));
        for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
            if (it->accelerator == accelerator) {
                ungrab(*it);
                grabs_.erase(it);
                return {};
            }
        }
        return base::fail("\"" + text + "\" is not registered");
    }

    Display* const display_;
    const Window root_;
    const int wake_;
    const shell::ShortcutPressed on_press_;
    std::thread thread_;

    std::mutex mutex_;  // guards jobs_, stopping_ and ended_
    std::deque<Job> jobs_;
    // The destructor sets stopping_ to ask for the end; the thread sets ended_ when it leaves its
    // loop for whatever reason, a lost display included.
    bool stopping_ = false;
    bool ended_ = false;

    // The event thread's alone (set before it starts).
    bool detectable_repeat_ = false;
    Masks masks_;
    std::vector<Grab> grabs_;
    std::set<unsigned> down_;  // key codes pressed and not yet released
    bool lost_ = false;        // the display connection broke
};

}  // namespace

// Returns null when the display cannot be opened, the eventfd cannot be made or the thread does
// not start.
std::shared_ptr<shell::GlobalShortcuts> open_key_grabs(shell::ShortcutPressed on_press,
                                                       const char* display_name) {
    // Every connection may be used from its own thread (a no-op since libX11 1.8).
    XInitThreads();
    Display* display = XOpenDisplay(display_name);
    if (!display)
        return nullptr;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    // From here the object owns the display and the descriptor, so a failed start needs no closing
    // here: dropping the pointer does it.
    auto grabs = std::make_shared<KeyGrabs>(display, wake, std::move(on_press));
    if (auto started = grabs->start(); !started) {
        base::diag("shortcuts from anywhere are off: ", started.error().message);
        return nullptr;
    }
    return grabs;
}

}  // namespace vesk::platform::x11
