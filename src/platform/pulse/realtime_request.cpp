#include "platform/pulse/realtime_request.hpp"

#include <cerrno>
#include <cstdint>

#include <gio/gio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk::platform::pulse {
namespace {

// The most real-time CPU time between two blocking calls that the service accepts.
constexpr rlim_t kRealtimeCpuUsec = 200000;

constexpr int kServiceTimeoutMs = 1000;

// Lowers RLIMIT_RTTIME to the bound (never raises it).
void bound_realtime_cpu() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= kRealtimeCpuUsec
        && limit.rlim_cur <= kRealtimeCpuUsec)
        return;
    const rlim_t bound = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealtimeCpuUsec
                             ? kRealtimeCpuUsec
                             : limit.rlim_max;
    limit.rlim_cur = limit.rlim_max = bound;
    (void)setrlimit(RLIMIT_RTTIME, &limit);
}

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
    bound_realtime_cpu();
    if (ways.direct && ways.direct(tid, priority) == 0)
        return RealtimeGrant::Direct;
    if (ways.service && ways.service(tid, priority))
        return RealtimeGrant::RealtimeKit;
    return RealtimeGrant::Refused;
}

}  // namespace vesk::platform::pulse
