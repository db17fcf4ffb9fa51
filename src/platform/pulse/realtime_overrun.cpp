#include "platform/pulse/realtime_overrun.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/spawn.hpp"
#include "platform/pulse/realtime_request.hpp"

namespace vesk::platform::pulse {
namespace {

constexpr std::size_t kWatchSlots = 8;
constexpr long kWatchPeriodNs = 25'000'000;

// The atomics here are relaxed, each value standing alone, but for the published
// sightings of the watch thread, which are read as a whole.
std::atomic<std::uint64_t> overruns{0};
// The limits last set, which are put back after an overrun.
std::atomic<rlim_t> set_soft{kRealtimeCpuSoftUsec};
std::atomic<rlim_t> set_hard{kRealtimeCpuHardUsec};
struct sigaction previous_action {};

// The threads watched; 0 is a free slot.
std::array<std::atomic<pid_t>, kWatchSlots> watched{};

// What the watch thread last saw of the thread in each slot: its count of blocking
// waits and its CPU time when that count last moved. Written by the watch thread only,
// read by the signal handler on any thread, under a sequence count (odd while written).
struct Seen {
    pid_t tid = 0;
    std::uint64_t switches = 0;
    std::uint64_t since = 0;
};
struct PublishedSeen {
    std::atomic<std::uint32_t> sequence{0};
    std::atomic<pid_t> tid{0};
    std::atomic<std::uint64_t> switches{0};
    std::atomic<std::uint64_t> since{0};
};
std::array<PublishedSeen, kWatchSlots> published{};
// The watch thread, which runs real time too but only ever sleeps.
std::atomic<pid_t> watch_tid{0};

// What follows runs in the signal handler and in the watch thread: system calls made
// directly, no allocation, no wait for a lock, nothing buffered. Nothing of it waits on a
// sanitizer's runtime either, which may be busy on the very thread that overran.

long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    return ::syscall(number, a, b, c, d);
}

long address(const void* p) {
    return static_cast<long>(reinterpret_cast<std::uintptr_t>(p));
}

// Appends to the text being built in `out`.
void put(char* out, std::size_t& at, std::size_t cap, const char* text) {
    for (; *text != '\0' && at < cap; ++text)
        out[at++] = *text;
}

void put_number(char* out, std::size_t& at, std::size_t cap, std::uint64_t value) {
    char digits[24];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && at < cap)
        out[at++] = digits[--n];
}

// The start of /proc/self/task/<tid>/<file>; its length, 0 when it cannot be read.
std::size_t read_task_file(pid_t tid, const char* file, char* buf, std::size_t cap) {
    char path[64];
    std::size_t at = 0;
    put(path, at, sizeof path - 1, "/proc/self/task/");
    put_number(path, at, sizeof path - 1, static_cast<std::uint64_t>(tid));
    put(path, at, sizeof path - 1, "/");
    put(path, at, sizeof path - 1, file);
    path[at] = '\0';
    const long fd = sys(SYS_openat, AT_FDCWD, address(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const long n = sys(SYS_read, fd, address(buf), static_cast<long>(cap));
    sys(SYS_close, fd);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// The thread's name and state from the start of its stat ("tid (name) S ..."); the name
// may hold spaces and parentheses, the state follows the last ')'.
struct TaskState {
    char name[24] = "?";
    char state = '?';
};

TaskState task_state(pid_t tid) {
    char stat[128];
    const std::size_t n = read_task_file(tid, "stat", stat, sizeof stat);
    TaskState out;
    std::size_t open = n, close = n;
    for (std::size_t i = 0; i < n; ++i) {
        if (stat[i] == '(' && open == n)
            open = i;
        if (stat[i] == ')')
            close = i;
    }
    if (open >= close || close + 2 >= n)
        return out;
    const std::size_t length = std::min(close - open - 1, sizeof out.name - 1);
    for (std::size_t i = 0; i < length; ++i)
        out.name[i] = stat[open + 1 + i];
    out.name[length] = '\0';
    out.state = stat[close + 2];
    return out;
}

bool is_realtime(pid_t tid) {
    const long policy = sys(SYS_sched_getscheduler, tid);
    if (policy < 0)
        return false;
    const int kind = static_cast<int>(policy) & ~SCHED_RESET_ON_FORK;
    return kind == SCHED_FIFO || kind == SCHED_RR;
}

// With the first SIGXCPU the kernel raised the soft limit by a second, past the hard
// one: put back, a later overrun warns in time again.
void restore_limit() {
    const rlimit limit{set_soft.load(std::memory_order_relaxed),
                       set_hard.load(std::memory_order_relaxed)};
    sys(SYS_prlimit64, 0, RLIMIT_RTTIME, address(&limit), 0);
}

// Taken while a thread is taken out of real time, by the watch thread or by a handler
// of the signal; nobody waits for it. Both ways may find the same thread at once: the
// one that takes it second finds the thread out of real time already and says nothing.
// One that finds it taken leaves the thread to a later look: the kernel warns again at
// its next tick, and the watch thread looks again within its period.
std::atomic_flag leaving = ATOMIC_FLAG_INIT;

void unwatch(pid_t tid) {
    for (auto& slot : watched) {
        pid_t seen = tid;
        (void)slot.compare_exchange_strong(seen, 0, std::memory_order_relaxed);
    }
}

void leave_realtime(pid_t tid) {
    if (leaving.test_and_set(std::memory_order_acquire))
        return;
    sched_param normal{};
    normal.sched_priority = 0;
    // The reset-on-fork flag stays: a thread without privileges may not clear it.
    const bool left =
        is_realtime(tid)
        && sys(SYS_sched_setscheduler, tid, SCHED_OTHER | SCHED_RESET_ON_FORK, address(&normal))
               == 0;
    if (left)
        unwatch(tid);
    leaving.clear(std::memory_order_release);
    if (!left)
        return;
    overruns.fetch_add(1, std::memory_order_relaxed);
    restore_limit();
    const TaskState task = task_state(tid);
    char line[192];
    std::size_t at = 0;
    const std::size_t cap = sizeof line - 1;
    put(line, at, cap, "vesk: real-time thread ");
    put(line, at, cap, task.name);
    put(line, at, cap, " (");
    put_number(line, at, cap, static_cast<std::uint64_t>(tid));
    put(line, at, cap, ") ran ");
    put_number(line, at, cap, set_soft.load(std::memory_order_relaxed) / 1000);
    put(line, at, cap, " ms without a pause; it goes on at normal priority");
    line[at++] = '\n';
    sys(SYS_write, STDERR_FILENO, address(line), static_cast<long>(at));
}

struct LinuxDirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// Every real-time thread of the process that is on a CPU or waiting for one: the one
// that overran never blocked since its count began.
void leave_realtime_where_running() {
    const long dir =
        sys(SYS_openat, AT_FDCWD, address("/proc/self/task"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    alignas(8) char buf[2048];
    for (;;) {
        const long n = sys(SYS_getdents64, dir, address(buf), sizeof buf);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buf + at);
            at += entry->reclen;
            pid_t tid = 0;
            bool number = entry->name[0] != '\0';
            for (const char* c = entry->name; *c != '\0' && number; ++c) {
                number = *c >= '0' && *c <= '9';
                tid = tid * 10 + (*c - '0');
            }
            if (number && tid != watch_tid.load(std::memory_order_relaxed) && is_realtime(tid)
                && task_state(tid).state == 'R')
                leave_realtime(tid);
        }
    }
    sys(SYS_close, dir);
}

// The count of the thread's blocking waits, from its status; nothing when it is gone.
std::optional<std::uint64_t> voluntary_switches(pid_t tid) {
    char status[4096];
    const std::size_t n = read_task_file(tid, "status", status, sizeof status);
    constexpr char kKey[] = "\nvoluntary_ctxt_switches:";
    constexpr std::size_t kKeyLength = sizeof kKey - 1;
    for (std::size_t i = 0; i + kKeyLength < n; ++i) {
        if (std::equal(kKey, kKey + kKeyLength, status + i)) {
            std::size_t at = i + kKeyLength;
            while (at < n && (status[at] == ' ' || status[at] == '\t'))
                ++at;
            std::uint64_t value = 0;
            for (; at < n && status[at] >= '0' && status[at] <= '9'; ++at)
                value = value * 10 + static_cast<std::uint64_t>(status[at] - '0');
            return value;
        }
    }
    return std::nullopt;
}

// The thread's CPU time, by the clock the kernel keeps for each thread (the id that
// pthread_getcpuclockid gives: the thread id inverted and shifted, with the per-thread
// and scheduler bits).
std::optional<std::uint64_t> cpu_ns(pid_t tid) {
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec t{};
    if (sys(SYS_clock_gettime, clock, address(&t)) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u
           + static_cast<std::uint64_t>(t.tv_nsec);
}

void publish_seen(std::size_t slot, const Seen& seen) {
    PublishedSeen& p = published[slot];
    const std::uint32_t n = p.sequence.load(std::memory_order_relaxed);
    p.sequence.store(n + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    p.tid.store(seen.tid, std::memory_order_relaxed);
    p.switches.store(seen.switches, std::memory_order_relaxed);
    p.since.store(seen.since, std::memory_order_relaxed);
    p.sequence.store(n + 2, std::memory_order_release);
}

// Nothing while the watch thread writes it.
std::optional<Seen> read_seen(std::size_t slot) {
    const PublishedSeen& p = published[slot];
    const std::uint32_t n = p.sequence.load(std::memory_order_acquire);
    if ((n & 1) != 0)
        return std::nullopt;
    const Seen seen{p.tid.load(std::memory_order_relaxed),
                    p.switches.load(std::memory_order_relaxed),
                    p.since.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (p.sequence.load(std::memory_order_relaxed) != n)
        return std::nullopt;
    return seen;
}

// True when `tid` is sure to have run for the soft limit without blocking: it has not
// blocked since it was `seen`, and its CPU time has grown by the limit since. It blocked
// last before it was seen, so it ran at least that long: a thread that blocks now and
// then never counts.
bool ran_past_limit(pid_t tid, const Seen& seen) {
    if (seen.tid != tid)
        return false;
    const auto cpu = cpu_ns(tid);
    const auto switches = voluntary_switches(tid);
    const auto soft_ns =
        static_cast<std::uint64_t>(set_soft.load(std::memory_order_relaxed)) * 1000u;
    return cpu && switches && *switches == seen.switches && *cpu >= seen.since
           && *cpu - seen.since >= soft_ns;
}

bool is_watched(pid_t tid) {
    return std::any_of(watched.begin(), watched.end(), [tid](const auto& slot) {
        return slot.load(std::memory_order_relaxed) == tid;
    });
}

// The kernel's own warning of an overrun: sent by the kernel (not by a process, which
// cannot forge that origin), with the soft real-time limit raised past the one set,
// as the kernel raises it when it warns. A SIGXCPU sent from outside, or for the
// process's CPU-time limit, names no thread that ran too long.
bool warned_by_realtime_limit(const siginfo_t* info) {
    if (info == nullptr || info->si_code != SI_KERNEL)
        return false;
    rlimit now{};
    if (sys(SYS_prlimit64, 0, RLIMIT_RTTIME, 0, address(&now)) != 0)
        return false;
    return now.rlim_cur != RLIM_INFINITY && now.rlim_cur > set_soft.load(std::memory_order_relaxed);
}

void on_cpu_limit(int signal, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (warned_by_realtime_limit(info)) {
        const auto self = static_cast<pid_t>(sys(SYS_gettid));
        if (watch_tid.load(std::memory_order_relaxed) != 0) {
            // Only a thread that overran leaves real time. A watched one is known by
            // what the watch thread saw of it (else the watch thread acts on it within a
            // period of its own); one that is not watched takes the signal itself, as the
            // kernel gives it to the thread that overran wherever it can take it.
            for (std::size_t i = 0; i < kWatchSlots; ++i) {
                const pid_t tid = watched[i].load(std::memory_order_relaxed);
                const auto seen = tid != 0 ? read_seen(i) : std::nullopt;
                if (seen && is_realtime(tid) && ran_past_limit(tid, *seen))
                    leave_realtime(tid);
            }
            if (is_realtime(self) && !is_watched(self))
                leave_realtime(self);
        } else if (is_realtime(self)) {
            leave_realtime(self);
        } else {
            // Without a watch thread, only the look at what runs can find it.
            leave_realtime_where_running();
        }
        // Put back even when the thread was not found yet: the kernel warns again at
        // its next tick, and the limit is not left a second above the hard one.
        restore_limit();
    }
    // A handler that was there before ours still hears of it.
    if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
        if (previous_action.sa_sigaction)
            previous_action.sa_sigaction(signal, info, context);
    } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        previous_action.sa_handler(signal);
    }
    errno = saved_errno;
}

void install_handler() {
    struct sigaction action {};
    action.sa_sigaction = &on_cpu_limit;
    sigemptyset(&action.sa_mask);
    // What the thread that takes the signal was waiting in goes on where it can.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    (void)sigaction(SIGXCPU, &action, &previous_action);
}

bool watching_any() {
    return std::any_of(watched.begin(), watched.end(),
                       [](const auto& slot) { return slot.load(std::memory_order_relaxed) != 0; });
}

// The watch thread's wait while there is nothing to watch. Never destroyed: the thread
// outlives the statics.
struct WatchWait {
    std::mutex mu;
    std::condition_variable wake;
};
WatchWait& watch_wait() {
    static WatchWait* const wait = new WatchWait;
    return *wait;
}

void watch_loop(std::promise<pid_t>& started) {
    // Signals are for the other threads: this one must never wait on a handler.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    started.set_value(current_thread_id());
    // Per slot: the thread last seen there, its count of blocking waits and its CPU time
    // when that count last moved.
    std::array<Seen, kWatchSlots> seen{};
    for (;;) {
        if (!watching_any()) {
            std::unique_lock lock(watch_wait().mu);
            watch_wait().wake.wait(lock, watching_any);
        }
        for (std::size_t i = 0; i < kWatchSlots; ++i) {
            pid_t tid = watched[i].load(std::memory_order_relaxed);
            if (tid == 0)
                continue;
            const auto cpu = cpu_ns(tid);
            const auto switches = voluntary_switches(tid);
            if (!cpu || !switches || !is_realtime(tid)) {
                // Ended, or out of real time by itself.
                (void)watched[i].compare_exchange_strong(tid, 0, std::memory_order_relaxed);
                continue;
            }
            if (seen[i].tid != tid || seen[i].switches != *switches) {
                seen[i] = {tid, *switches, *cpu};
                publish_seen(i, seen[i]);
            } else if (ran_past_limit(tid, seen[i])) {
                leave_realtime(tid);
            }
        }
        const timespec period{0, kWatchPeriodNs};
        sys(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, address(&period), 0);
    }
}

// The watch thread's id, started on first use; 0 when it cannot start.
pid_t watch_thread() {
    static const pid_t tid = [] {
        auto started = std::make_shared<std::promise<pid_t>>();
        auto told = started->get_future();
        auto thread = base::spawn_named("vesk-rt-watch", [started] { watch_loop(*started); });
        if (!thread)
            return pid_t{0};
        thread->detach();
        const pid_t id = told.wait_for(std::chrono::seconds(1)) == std::future_status::ready
                             ? told.get()
                             : pid_t{0};
        watch_tid.store(id, std::memory_order_relaxed);
        return id;
    }();
    return tid;
}

}  // namespace

void guard_realtime_cpu(int priority) {
    static std::once_flag installed;
    std::call_once(installed, install_handler);
    static std::mutex mu;
    std::lock_guard lock(mu);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0) {
        const rlim_t hard = std::min(limit.rlim_max, kRealtimeCpuHardUsec);
        // Soft below hard, so that the warning comes first.
        const rlim_t soft = std::min({limit.rlim_cur, kRealtimeCpuSoftUsec, hard / 2});
        set_soft.store(soft, std::memory_order_relaxed);
        set_hard.store(hard, std::memory_order_relaxed);
        if (limit.rlim_cur != soft || limit.rlim_max != hard) {
            limit.rlim_cur = soft;
            limit.rlim_max = hard;
            (void)setrlimit(RLIMIT_RTTIME, &limit);
        }
    }
    // The watch thread goes above the thread first, from here: once the thread holds a
    // CPU, a thread of normal priority queued there might not get to raise itself.
    static int raised = 0;
    const pid_t watch = watch_thread();
    if (watch != 0 && priority + 1 > raised) {
        if (set_realtime_directly(watch, priority + 1) != 0)
            (void)ask_realtime_kit(watch, priority + 1);
        raised = priority + 1;
    }
}

void watch_realtime_thread(pid_t tid) {
    const bool known = std::any_of(watched.begin(), watched.end(), [tid](const auto& slot) {
        return slot.load(std::memory_order_relaxed) == tid;
    });
    for (auto& slot : watched) {
        pid_t free = 0;
        if (known || slot.compare_exchange_strong(free, tid, std::memory_order_relaxed))
            break;
    }
    // Under the lock, so that the watch thread cannot miss it between its look and its
    // wait.
    { std::lock_guard lock(watch_wait().mu); }
    watch_wait().wake.notify_all();
}

std::uint64_t realtime_overruns() noexcept {
    return overruns.load(std::memory_order_relaxed);
}

}  // namespace vesk::platform::pulse
