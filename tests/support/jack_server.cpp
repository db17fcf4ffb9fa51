#include "test_support/jack_server.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk::test {

namespace {

// A client can reach the server: RtMidi then lists ports without a warning.
bool server_answers() {
    struct Flag {
        bool failed = false;
        static void record(RtMidiError::Type, const std::string&, void* self) {
            static_cast<Flag*>(self)->failed = true;
        }
    } flag;
    try {
        RtMidiOut probe(RtMidi::UNIX_JACK, "vesk-probe");
        probe.setErrorCallback(&Flag::record, &flag);
        (void)probe.getPortCount();
    } catch (const RtMidiError&) {
        return false;
    }
    return !flag.failed;
}

bool wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

JackServer::JackServer() {
    const std::string name = "vesk-test-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // No client of the test starts a server of its own when this one is not up yet.
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    // Never drops a client for a late cycle, and waits up to 10 s for one: on a loaded
    // test machine (a sanitizer build beside other suites) a client's thread can wait
    // longer than the server's 500 ms for the processor. At 500 ms the cycle gives up,
    // the xrun that follows is an event the late client cannot answer in time either,
    // and the server removes it: its ports vanish in the middle of a test, and libjack
    // ends its thread from inside a join, which the thread sanitizer reports as a thread
    // that finished with ignores enabled. setpriv stops the server with the test process
    // even when that process dies without running its destructors.
    std::vector<std::string> args = {"setpriv", "--pdeathsig",   "TERM",        "jackd", "-n",
                                     name,      "--no-realtime", "--nozombies", "-t",    "10000",
                                     "-d",      "dummy",         "-r",          "48000", "-p",
                                     "256"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        log_ = "couldn't start jackd";
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            log_ = "jackd exited at start";
            return;
        }
        if (server_answers()) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    log_ = "jackd did not answer within 10 s";
}

JackServer::~JackServer() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(pid_, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        (void)wait_exit(pid_, std::chrono::seconds(5));
    }
}

}  // namespace vesk::test
