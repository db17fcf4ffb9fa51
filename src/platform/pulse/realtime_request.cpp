/*
 * Tries to move one thread to real-time scheduling, by a system call or by a D-Bus call.
 * request_realtime ties the steps together: bound the CPU time, try the two ways in turn, and have
 * the thread watched once one has granted it. The two ways share no state and can be called alone,
 * but then neither the bound nor the watch is set up.
 */
#include "platform/pulse/realtime_request.hpp"

#include <cerrno>

#include <gio/gio.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/pulse/realtime_overrun.hpp"

namespace vesk::platform::pulse {
namespace {

constexpr int kServiceTimeoutMs = 1000;

}  // namespace

pid_t current_thread_id() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

int set_realtime_directly(pid_t tid, int priority) {
    sched_param p{};
    p.sched_priority = priority;
    if (sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) != 0)
        return errno;
    return 0;
}

bool ask_realtime_kit(pid_t tid, int priority, const char* bus_address) {
    GError* error = nullptr;
    GDBusConnection* bus =
        bus_address ? g_dbus_connection_new_for_address_sync(
            bus_address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                              | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error)
                    : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // The timeout covers this call, not the connecting above. An error reply comes back as null
    // too, so a refusal and a silence end the same way.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
        "org.freedesktop.RealtimeKit1", "MakeThreadRealtime",
        g_variant_new("(tu)", static_cast<guint64>(tid), static_cast<guint32>(priority)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kServiceTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

RealtimeWays system_realtime_ways() {
    return {&set_realtime_directly, [](pid_t tid, int priority) {
                return ask_realtime_kit(tid, priority);
            }};
}

RealtimeGrant request_realtime(pid_t tid, int priority, const RealtimeWays& ways) {
    // Comes before either way is tried, since the service refuses a process whose limit is higher.
    // It runs even when both ways then refuse.
    guard_realtime_cpu(priority);
    RealtimeGrant grant = RealtimeGrant::Refused;
    if (ways.direct && ways.direct(tid, priority) == 0)
        grant = RealtimeGrant::Direct;
    else if (ways.service && ways.service(tid, priority))
        grant = RealtimeGrant::RealtimeKit;
    if (grant != RealtimeGrant::Refused)
        watch_realtime_thread(tid);
    return grant;
}

}  // namespace vesk::platform::pulse
