/*
 * Launches an Xvfb process, learns its display number through a pipe and ends the process on
 * destruction. The process id and the display name are kept apart, so a server that started but
 * reported no number is still stopped.
 */
#include "test_support/xvfb.hpp"

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk::test {

Xvfb::Xvfb(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // The pipe has no close-on-exec flag, so the child inherits the write end under this same
    // number.
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",  "0",
                          screen.c_str(), "-nolisten",  "tcp",      "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this end, a dying server would not end the read below.
    close(fds[1]);
    // The number and a line break; a server that dies closes the pipe first. The wait
    // bounds a server that hangs on a loaded machine generously.
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The 60000 ms limit restarts for each byte.
        if (poll(&p, 1, 60000) <= 0)
            break;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty())
        display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

}  // namespace vesk::test
