/*
 * Spawns the program under test in an environment of its own and follows the process until it has
 * ended. start() hands back a Started record that poll_exit() and stop() share: a child can be
 * reaped only once, so its exit code is kept there. Output goes to files, which can be read while
 * the program runs. stop() comes last, since after a kill it reaps the process without filling
 * exit_code.
 */
#pragma once

// The program itself as the integration tests start it: its folders under a home of the
// test's own, its output in files beside them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace vesk::test {

namespace fs = std::filesystem;

// Gives an empty string for a missing file as for an empty one, so callers can poll before the
// program has written it.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Started {
    pid_t pid = 0;
    fs::path out;
    fs::path err;
    std::optional<int> exit_code;
};

// The program with `options` (by default the browser host on a free port) and `more_env`,
// its folders under `home`, its output in files beside them.
inline Started start(const fs::path& home, const std::string& tag,
                     std::vector<std::string> options = {"--serve"},
                     const std::vector<std::string>& more_env = {}) {
    Started s;
    s.out = home / (tag + ".out");
    s.err = home / (tag + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // This list replaces the test's own environment instead of adding to it; only PATH is taken
    // over.
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "XDG_MUSIC_DIR=" + (home / "Music").string(),
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
    };
    env.insert(env.end(), more_env.begin(), more_env.end());
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must not change from here until the
    // spawn.
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = VESK_PROGRAM;
    std::vector<char*> argv = {program.data()};
    for (auto& o : options)
        argv.push_back(o.data());
    argv.push_back(nullptr);
    const int rc =
        posix_spawn(&s.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return s;
}

inline bool poll_exit(Started& s) {
    if (s.exit_code)
        return true;
    int status = 0;
    if (waitpid(s.pid, &status, WNOHANG) != s.pid)
        return false;
    // A death by signal becomes 128 plus the signal's number, as in a shell: SIGKILL (9) gives
    // 137.
    s.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

inline bool serving(const Started& s) {
    return read_file(s.out).find("http://127.0.0.1:") != std::string::npos;
}

inline void stop(Started& s) {
    if (poll_exit(s))
        return;
    ::kill(s.pid, SIGKILL);
    // Blocks until the killed child is reaped, so no zombie stays behind.
    ASSERT_EQ(waitpid(s.pid, nullptr, 0), s.pid);
}

}  // namespace vesk::test
