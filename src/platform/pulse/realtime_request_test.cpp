// Asking for real time: the ways tried in turn and a refusal taken quietly; RealtimeKit's
// call on a private bus against a stand-in service that refuses, then grants; the direct
// way where this process may use it, with the real-time CPU bound.

#include "platform/pulse/realtime_request.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "test_support/temp_dir.hpp"

extern char** environ;

namespace vesk::platform::pulse {
namespace {

using namespace std::chrono_literals;

// A thread that sleeps until released, for its scheduling to be changed and read.
class Sleeper {
  public:
    // Returns only once the new thread has told its kernel id, so tid() is valid from the start.
    Sleeper() {
        std::promise<pid_t> id;
        auto told = id.get_future();
        thread_ = std::thread([this, &id] {
            id.set_value(current_thread_id());
            release_.get_future().wait();
        });
        tid_ = told.get();
    }
    ~Sleeper() {
        // Must come before the join: the thread waits on this promise and would otherwise never
        // end.
        release_.set_value();
        thread_.join();
    }
    pid_t tid() const { return tid_; }

  private:
    std::promise<void> release_;
    std::thread thread_;
    pid_t tid_ = 0;
};

// Both ways are lambdas that only record their arguments, so 77 and 3 are just values to
// recognise, and neither lambda changes any scheduling. In the second case the direct way returns
// EPERM, which is not 0, so the service is asked and its true gives RealtimeKit.
TEST(RealtimeRequest, TriesTheDirectWayThenTheServiceAndRunsOnWhenBothRefuse) {
    struct Case {
        int direct;    // errno of the direct way
        bool service;  // the service grants
        RealtimeGrant want;
        bool service_asked;
    };
    const std::vector<Case> cases = {
        {0, true, RealtimeGrant::Direct, false},
        {EPERM, true, RealtimeGrant::RealtimeKit, true},
        {EPERM, false, RealtimeGrant::Refused, true},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<pid_t, int>> asked;
        bool service_asked = false;
        RealtimeWays ways{[&](pid_t tid, int priority) {
                              asked.emplace_back(tid, priority);
                              return c.direct;
                          },
                          [&](pid_t tid, int priority) {
                              service_asked = true;
                              asked.emplace_back(tid, priority);
                              return c.service;
                          }};
        EXPECT_EQ(request_realtime(77, 3, ways), c.want);
        EXPECT_EQ(service_asked, c.service_asked);
        // Holds one entry when the direct way grants and two when the service is asked as well;
        // both ways must get the same thread and priority.
        for (const auto& [tid, priority] : asked) {
            EXPECT_EQ(tid, 77);
            EXPECT_EQ(priority, 3);
        }
    }
}

// A bus of its own (dbus-daemon) with a stand-in for RealtimeKit on it, which answers
// MakeThreadRealtime as the real service does: by setting the thread's scheduling
// itself, or with an error.
class StandInRealtimeKit {
  public:
    // The arguments match the "(tu)" that ask_realtime_kit sends: a 64-bit thread id and a 32-bit
    // priority. There is no output argument, so a grant is an empty reply.
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.RealtimeKit1'>"
        "<method name='MakeThreadRealtime'><arg type='t' direction='in'/>"
        "<arg type='u' direction='in'/></method></interface></node>";

    // Starts the daemon, waits for its socket, then lets serve() connect on a thread of its own. A
    // failure at any step leaves ok_ false, and the tests skip.
    StandInRealtimeKit() {
        const auto socket = dir_.path() / "bus";
        address_ = "unix:path=" + socket.string();
        const std::string listen = "--address=" + address_;
        // With --nofork the daemon stays the spawned process, so daemon_ is the pid that the
        // destructor has to end.
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>(listen.c_str()), nullptr};
        if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) {
            // The pid is unspecified after a failed spawn, so it is set back to the value that
            // means no daemon.
            daemon_ = -1;
            return;
        }
        // Waits at most 100 times 20 ms, about two seconds. If the socket never appears, serve()
        // fails to connect and reports that.
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(20ms);
        std::promise<bool> up;
        auto ready = up.get_future();
        thread_ = std::thread([this, &up] { serve(up); });
        ok_ = ready.get();
    }
    // The loop is stopped and its thread joined before the loop is released, since serve() runs
    // it. The daemon goes last, so that serve() gives up its connection while the bus is still
    // there.
    ~StandInRealtimeKit() {
        if (loop_)
            g_main_loop_quit(loop_);
        if (thread_.joinable())
            thread_.join();
        if (loop_)
            g_main_loop_unref(loop_);
        // The check matters: kill() with -1 would signal every process this user may signal.
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            int status = 0;
            ::waitpid(daemon_, &status, 0);
        }
    }
    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }
    void grant(bool yes) { grant_ = yes; }
    int calls() const { return calls_; }
    pid_t last_tid() const { return last_tid_; }

  private:
    // Each step runs only if the one before it succeeded, and `up` is answered either way, or the
    // constructor would wait forever.
    void serve(std::promise<bool>& up) {
        GMainContext* context = g_main_context_new();
        // GDBus delivers method calls in the context that was the thread's default at
        // registration, so this comes first and on_call runs on this thread.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                              | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = conn ? g_dbus_node_info_new_for_xml(kXml, &error) : nullptr;
        guint object = 0;
        if (node) {
            static const GDBusInterfaceVTable vtable = {
                &StandInRealtimeKit::on_call, nullptr, nullptr, {}};
            object = g_dbus_connection_register_object(conn, "/org/freedesktop/RealtimeKit1",
                                                       node->interfaces[0], &vtable, this, nullptr,
                                                       &error);
        }
        // The name is requested after the object is registered, so a caller that finds the name
        // also finds the method.
        GVariant* named =
            object ? g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.RealtimeKit1", 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error)
                   : nullptr;
        g_clear_error(&error);
        // Set before `up` is answered, so the destructor sees the loop once the constructor has
        // returned.
        loop_ = g_main_loop_new(context, FALSE);
        // `up` is a local of the constructor, which goes on from here; it must not be used below
        // this line.
        up.set_value(named != nullptr);
        if (named) {
            g_variant_unref(named);
            g_main_loop_run(loop_);
        }
        if (object)
            g_dbus_connection_unregister_object(conn, object);
        if (node)
            g_dbus_node_info_unref(node);
        if (conn)
            g_object_unref(conn);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs on the serve() thread, with `user` being the `this` given at registration. The call is
    // recorded before it is answered, so a test that has its reply already sees the new calls()
    // and last_tid(). Each path answers the invocation exactly once.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user) {
        auto* self = static_cast<StandInRealtimeKit*>(user);
        guint64 tid = 0;
        guint32 priority = 0;
        g_variant_get(parameters, "(tu)", &tid, &priority);
        ++self->calls_;
        self->last_tid_ = static_cast<pid_t>(tid);
        sched_param p{};
        p.sched_priority = static_cast<int>(priority);
        // A refusal by the kernel gives the same error as grant_ being false; a test can tell them
        // apart only by reading the thread's scheduling.
        if (self->grant_
            && sched_setscheduler(static_cast<pid_t>(tid), SCHED_RR | SCHED_RESET_ON_FORK, &p)
                   == 0) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted");
    }

    vesk::test::TempDir dir_;
    std::string address_;
    pid_t daemon_ = -1;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    bool ok_ = false;
    // Atomic because the test's thread and the serve() thread both use these three.
    std::atomic<bool> grant_{false};
    std::atomic<int> calls_{0};
    std::atomic<pid_t> last_tid_{0};
};

TEST(RealtimeRequest, AsksRealtimeKitOnTheBusAndTakesItsRefusal) {
    StandInRealtimeKit kit;
    if (!kit.ok())
        GTEST_SKIP() << "no private D-Bus";
    Sleeper thread;
    EXPECT_FALSE(ask_realtime_kit(thread.tid(), 4, kit.address().c_str()));
    EXPECT_EQ(kit.calls(), 1);
    EXPECT_EQ(kit.last_tid(), thread.tid());
    // The refusal must leave the thread's scheduling as it was.
    EXPECT_EQ(sched_getscheduler(thread.tid()) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);

    kit.grant(true);
    const bool granted = ask_realtime_kit(thread.tid(), 4, kit.address().c_str());
    EXPECT_EQ(kit.calls(), 2);
    if (sched_getscheduler(thread.tid()) == SCHED_OTHER)
        GTEST_SKIP() << "the stand-in may not set real-time scheduling here";
    EXPECT_TRUE(granted);
}

// The directory exists but holds no socket, so connecting fails and no method call is made.
TEST(RealtimeRequest, NoBusIsARefusal) {
    vesk::test::TempDir dir;
    const std::string nowhere = "unix:path=" + (dir.path() / "none").string();
    EXPECT_FALSE(ask_realtime_kit(current_thread_id(), 4, nowhere.c_str()));
}

// Where the process may set it (root, or RLIMIT_RTPRIO), the thread runs first-in-first-
// out, its children do not inherit it, and real-time CPU time is bounded, the soft limit
// below the hard one.
TEST(RealtimeRequest, TheDirectWaySetsFifoWithTheCpuBound) {
    Sleeper thread;
    const RealtimeGrant grant = request_realtime(thread.tid(), 4);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
    // Checked before the skip, because the bound is set whether or not real time is granted. It
    // may be less than 200000, as a lower limit the process already had is never raised.
    EXPECT_LE(limit.rlim_max, 200000u);
    EXPECT_LT(limit.rlim_cur, limit.rlim_max);  // a warning before the end
    if (grant != RealtimeGrant::Direct)
        GTEST_SKIP() << "this process may not set real-time scheduling";
    // Linux reports the reset flag along with the policy, so both are compared here, while the
    // other test masks the flag out.
    EXPECT_EQ(sched_getscheduler(thread.tid()), SCHED_FIFO | SCHED_RESET_ON_FORK);
    sched_param p{};
    ASSERT_EQ(sched_getparam(thread.tid(), &p), 0);
    EXPECT_EQ(p.sched_priority, 4);
}

}  // namespace
}  // namespace vesk::platform::pulse
