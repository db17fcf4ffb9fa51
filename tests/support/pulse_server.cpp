#include "test_support/pulse_server.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::platform::pulse::test {
namespace {

// fork + exec with `env` added; stdout and stderr into `output` when given.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env,
        std::string* output, bool wait_for_it, pid_t* pid_out = nullptr) {
    int fds[2] = {-1, -1};
    if (output && pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        for (const auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        if (output) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
        } else {
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid_out)
        *pid_out = pid;
    if (output) {
        close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            output->append(buf, static_cast<std::size_t>(n));
        close(fds[0]);
    }
    if (!wait_for_it)
        return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A desktop's sound server runs real-time (granted by the session); this one is refused
// that at its start (no RLIMIT_RTPRIO) and, on a busy machine, then asks its clients for
// audio 20-40 ms late: gaps at the sink that no client causes. Its threads are moved to
// round-robin scheduling from here where that is permitted (threads it starts later
// inherit it); elsewhere it runs as it is.
void raise_to_real_time(pid_t pid) {
    std::error_code ec;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        sched_param p{};
        p.sched_priority = 5;
        (void)sched_setscheduler(static_cast<pid_t>(std::stol(task.path().filename().string())),
                                 SCHED_RR, &p);
    }
}

}  // namespace

std::optional<PulseServer*> PulseServer::start(const std::vector<std::string>& sinks) {
    auto* s = new PulseServer();
    const auto runtime = s->dir_.path() / "run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    s->server_ = "unix:" + (runtime / "pulse" / "native").string();
    std::vector<std::string> args = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                     "--load=module-native-protocol-unix auth-anonymous=1"};
    for (const auto& sink : sinks)
        args.push_back("--load=module-null-sink sink_name=" + sink + " rate=48000");
    // For looking into what the server does (its underruns among them).
    if (const char* log = std::getenv("VESK_PULSE_SERVER_LOG")) {
        args.push_back("-vvvv");
        args.push_back("--log-time=1");
        args.push_back(std::string("--log-target=file:") + log);
    }
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.string(),
                                          "HOME=" + s->dir_.path().string()};
    if (run(args, env, nullptr, false, &s->pid_) != 0) {
        delete s;
        return std::nullopt;
    }
    setenv("PULSE_SERVER", s->server_.c_str(), 1);
    for (int i = 0; i < 100; ++i) {
        if (s->tool({"pactl", "info"})) {
            raise_to_real_time(s->pid_);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    delete s;
    return std::nullopt;
}

PulseServer::~PulseServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool PulseServer::tool(const std::vector<std::string>& args, std::string* output) const {
    std::string sink;
    return run(args, {"PULSE_SERVER=" + server_}, output ? output : &sink, true) == 0;
}

std::optional<std::string> PulseServer::sink_module(const std::string& sink) const {
    std::string out;
    if (!tool({"pactl", "list", "short", "modules"}, &out))
        return std::nullopt;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (line.find("sink_name=" + sink) != std::string::npos)
            return line.substr(0, line.find('\t'));
    return std::nullopt;
}

}  // namespace vesk::platform::pulse::test
