/*
 * Starts a child program, collects what it prints and reports how it ended; the two converters
 * build argument lists on top of that. Output is read to end of file before the child is reaped,
 * since a child blocked on a full pipe would never exit. The converters keep only whether the exit
 * code was 0 and drop the text.
 */
#include "test_support/tools.hpp"

#include <array>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk::test {

RunResult run_program(const std::string& program, const std::vector<std::string>& args) {
    RunResult result;
    int pipe_fds[2];
    // Close-on-exec keeps the raw pipe ends out of the child; the dup2 copies on 1 and 2 lose that
    // flag and survive.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argv_store{program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers go into argv_store, which must not change after this loop.
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        result.output = "cannot start " + program;
        return result;
    }
    std::array<char, 4096> buf;
    // End of file needs every write end closed, the parent's copy included.
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buf.data(), buf.size());
        if (n <= 0)
            break;
        result.output.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, like one that never started.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool ffmpeg_convert(const std::filesystem::path& in, const std::filesystem::path& out,
                    const std::vector<std::string>& extra_args) {
    std::vector<std::string> args{"-y", "-nostdin", "-loglevel", "error", "-i", in.string()};
    // Placed after the input, the extra arguments act as output options.
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(out.string());
    return run_program("ffmpeg", args).exit_code == 0;
}

bool sox_convert(const std::filesystem::path& in, const std::filesystem::path& out,
                 const std::vector<std::string>& extra_args) {
    std::vector<std::string> args{in.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(out.string());
    return run_program("sox", args).exit_code == 0;
}

}  // namespace vesk::test
