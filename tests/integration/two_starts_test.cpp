// Two starts of the program on one fresh data folder at the same moment: one runs, the
// other says in one sentence that the program is already running and exits 1. A later
// start asks the running program to bring its window to the front.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_process.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::test::poll_exit;
using vesk::test::read_file;
using vesk::test::serving;
using vesk::test::start;
using vesk::test::Started;
using vesk::test::stop;

TEST(TwoStarts, OneRunsAndTheOtherSaysItIsAlreadyRunning) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        vesk::test::TempDir home;
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        Started a = start(home.path(), "a");
        Started b = start(home.path(), "b");

        // One of them stops; the other serves.
        Started* winner = nullptr;
        Started* loser = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            const bool a_ended = poll_exit(a);
            const bool b_ended = poll_exit(b);
            if (a_ended && b_ended)
                break;
            if (a_ended && serving(b)) {
                loser = &a;
                winner = &b;
                break;
            }
            if (b_ended && serving(a)) {
                loser = &b;
                winner = &a;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (!(loser && winner))
            for (Started* s : {&a, &b})
                if (!poll_exit(*s)) {  // both running, or still starting: stop them
                    ::kill(s->pid, SIGKILL);
                    (void)waitpid(s->pid, nullptr, 0);
                }
        ASSERT_FALSE(a.exit_code && b.exit_code)
            << "both stopped: " << read_file(a.err) << " / " << read_file(b.err);
        ASSERT_TRUE(loser && winner) << read_file(a.err) << " / " << read_file(b.err);
        EXPECT_EQ(*loser->exit_code, 1);
        const std::string said = read_file(loser->err);
        EXPECT_TRUE(said.ends_with(" is already running.\n")) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(read_file(loser->out), "");

        EXPECT_EQ(read_file(winner->err).find("database is locked"), std::string::npos);
        // Killed outright: the lock goes with the process however it ends.
        ::kill(winner->pid, SIGKILL);
        ASSERT_EQ(waitpid(winner->pid, nullptr, 0), winner->pid);

        if (round == 0) {  // so the next start runs
            Started c = start(home.path(), "c");
            for (int i = 0; i < 6000 && !serving(c) && !poll_exit(c); ++i)
                std::this_thread::sleep_for(20ms);
            EXPECT_TRUE(serving(c)) << read_file(c.err);
            if (!c.exit_code) {
                ::kill(c.pid, SIGKILL);
                ASSERT_EQ(waitpid(c.pid, nullptr, 0), c.pid);
            }
        }
    }
}

TEST(TwoStarts, ALaterStartBringsTheRunningWindowToTheFront) {
    vesk::test::TempDir home;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    // The test hooks record the window's operations, bringing it to the front among them.
    Started a = start(home.path(), "a",
                      {"--serve", "--test-hooks", "--token-file", (home / "token").string()});
    for (int i = 0; i < 6000 && !serving(a) && !poll_exit(a); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(serving(a)) << read_file(a.err);

    Started b = start(home.path(), "b");
    for (int i = 0; i < 6000 && !poll_exit(b); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(b.exit_code) << "the second start kept running";
    EXPECT_EQ(*b.exit_code, 1);
    EXPECT_TRUE(read_file(b.err).ends_with(" is already running.\n")) << read_file(b.err);

    // "http://127.0.0.1:PORT/#t=TOKEN"
    const std::string address = read_file(home / "token");
    const std::size_t colon = address.rfind(':'), slash = address.find('/', colon);
    const std::size_t mark = address.find("#t=");
    ASSERT_NE(mark, std::string::npos) << address;
    const int port = std::stoi(address.substr(colon + 1, slash - colon - 1));
    std::string token = address.substr(mark + 3);
    while (!token.empty() && token.back() == '\n')
        token.pop_back();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    auto calls = client.Get("/__test/calls", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls->status, 200);
    EXPECT_EQ(calls->body, R"([{"call":"present"}])");
    stop(a);
}

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// The top-level windows, from the top of the stack.
std::string window_list(const std::string& display) {
    return output_of("xwininfo -display " + display + " -root -children 2>/dev/null");
}

// Which of the program's window and the other program's comes first from the top of the
// stack of mapped windows: 'p', 'o', or 0 while one of them is not shown.
char top_window(const std::string& display) {
    const std::string list = window_list(display);
    const std::size_t program = list.find("\"Brimloft Rururazer\": (");
    const std::size_t other = list.find("\"xmessage\": (");
    if (program == std::string::npos || other == std::string::npos)
        return 0;
    return program < other ? 'p' : 'o';
}

// Whether the program's window has the input focus: the last step of the window's own
// raise at start, which on a slow machine can reach the X server after the window shows.
bool program_focused(const std::string& display) {
    const std::string info =
        output_of("xwininfo -display " + display + " -name 'Brimloft Rururazer' 2>/dev/null");
    const std::size_t id = info.find("Window id: 0x");
    const std::string focus =
        output_of("DISPLAY=" + display + " xdotool getwindowfocus 2>/dev/null");
    return id != std::string::npos && !focus.empty()
           && std::strtoul(info.c_str() + id + 11, nullptr, 16)
                  == std::strtoul(focus.c_str(), nullptr, 10);
}

TEST(TwoStarts, ALaterStartRaisesTheRunningWindow) {
    vesk::test::Xvfb server("1600x1000x24");
    const std::string& display = server.display();
    if (display.empty())
        GTEST_SKIP() << "no Xvfb to show the window on";
    vesk::test::TempDir home;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const std::vector<std::string> env = {"DISPLAY=" + display, "NO_AT_BRIDGE=1"};
    Started a = start(home.path(), "a", {}, env);

    // Another program's window over the whole screen, once the program's is shown.
    const std::string shown =
        "xwininfo -display " + display + " -name 'Brimloft Rururazer' 2>/dev/null";
    bool viewable = false;
    for (int i = 0; i < 6000 && !viewable && !poll_exit(a); ++i) {
        viewable = output_of(shown).find("IsViewable") != std::string::npos;
        if (!viewable)
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(viewable) << read_file(a.err);
    // Covered only once it has raised itself, or it would come back over the cover.
    bool focused = false;
    for (int i = 0; i < 6000 && !(focused = program_focused(display)) && !poll_exit(a); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(focused) << window_list(display) << read_file(a.err);
    pid_t over = 0;
    {
        const std::string display_arg = display;
        const char* argv[] = {"xmessage",  "-display",      display_arg.c_str(),
                              "-geometry", "1600x1000+0+0", "over",
                              nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(
            posix_spawnp(&over, "xmessage", &actions, nullptr, const_cast<char**>(argv), environ),
            0);
        posix_spawn_file_actions_destroy(&actions);
    }
    for (int i = 0; i < 3000 && top_window(display) != 'o'; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(top_window(display), 'o') << window_list(display) << read_file(a.err);

    Started b = start(home.path(), "b", {}, env);
    for (int i = 0; i < 6000 && !poll_exit(b); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(b.exit_code) << "the second start kept running";
    EXPECT_EQ(*b.exit_code, 1);
    EXPECT_TRUE(read_file(b.err).ends_with(" is already running.\n")) << read_file(b.err);
    // The running program raises its window on the main loop, soon after it answered.
    for (int i = 0; i < 3000 && top_window(display) != 'p'; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(top_window(display), 'p') << window_list(display) << read_file(a.err);

    ::kill(over, SIGKILL);
    (void)waitpid(over, nullptr, 0);
    stop(a);
}

}  // namespace
