/*
 * Brings the stop signals to one callback by two routes: a signalfd for threads that block them,
 * and a pipe filled by the handler for threads that don't. block_stop_signals sets up pipe,
 * handler and mask; watch_stop_signals then starts the one thread that polls both.
 */
#include "shell/stop_signals.hpp"

#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "base/spawn.hpp"

namespace vesk::shell {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int wake_pipe[2] = {-1, -1};

// Runs on a thread that does not block the signal (one a library started before main).
void on_stop_signal(int sig) {
    // The handler may interrupt code about to read errno, so a failing write must not change it.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // The pipe is non-blocking: when full, the byte is dropped rather than the interrupted thread
    // hanging.
    if (wake_pipe[1] >= 0)
        (void)!::write(wake_pipe[1], &byte, 1);
    errno = saved;
}

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals)
        sigaddset(&set, sig);
    return set;
}

}  // namespace

void block_stop_signals() {
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return;
    // The handler is installed only once the pipe exists; without it, unblocked threads keep the
    // earlier signal action.
    if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int sig : kStopSignals)
            sigaction(sig, &action, nullptr);
    }
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool watch_stop_signals(std::function<void(int)> on_stop) {
    const sigset_t set = stop_set();
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0 && wake_pipe[0] < 0)
        return false;
    auto watcher = base::spawn_named("vesk-signals", [fd, on_stop = std::move(on_stop)] {
        while (true) {
            // poll skips negative descriptors, so one of the two sources may be missing.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fd >= 0 && (fds[0].revents & POLLIN)) {
                signalfd_siginfo info{};
                // Drains all queued signals; the read on the empty non-blocking descriptor fails
                // and leads back to poll.
                while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                    on_stop(static_cast<int>(info.ssi_signo));
            }
            if (wake_pipe[0] >= 0 && (fds[1].revents & POLLIN)) {
                unsigned char byte = 0;
                while (::read(wake_pipe[0], &byte, 1) == 1)
                    on_stop(byte);
            }
        }
    });
    if (!watcher) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    watcher->detach();
    return true;
}

}  // namespace vesk::shell
