/*
 * Starts a program in a home folder of its own, waits for the address it writes, posts commands to
 * it over HTTP, and reads or drops a file's cached pages. A run starts the process in the
 * constructor, then wait_for_address() fills in the port and token, and only then can a PageClient
 * be built, since it copies both. The process id and the stored exit status are the shared state:
 * running() reaps the child without blocking, and stop() and wait_for_address() both go through
 * it.
 */
#include "support/program_run.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that is missing gives an empty string, so the address file can be polled before the
// program has made it.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

RunningProgram::RunningProgram(const std::string& program, const fs::path& home) : home_(home) {
    for (const char* sub : {"data", "cache", "config", "Music"})
        fs::create_directories(home / sub);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const fs::path token_file = home / "address";
    // An address left by an earlier run in the same home would be taken at once for the new one.
    fs::remove(token_file);
    const fs::path log = home / "program.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the opening of 1: standard error then shares its open log, and both append in
    // order.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // No sound server of the user's: the runtime folder is the home's own.
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "XDG_MUSIC_DIR=" + (home / "Music").string(),
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "NO_AT_BRIDGE=1",
    };
    // The pointers lead into the strings of env, which must stay unchanged until the spawn is
    // done.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {program, "--serve", "--token-file", token_file.string()};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns its error instead of setting errno. With -1 kept, running() is false and
    // stop() returns -1 without signalling anything.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

RunningProgram::~RunningProgram() {
    stop(5);
}

bool RunningProgram::running() {
    // Once the child is reaped its number may go to another process, so a stored status ends all
    // further waiting and signalling.
    if (pid_ < 0 || exit_status_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_)
        return true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

bool RunningProgram::wait_for_address(double timeout_s) {
    const auto start = Clock::now();
    const fs::path token_file = home_ / "address";
    while (seconds_since(start) < timeout_s) {
        // The line is whole once its end is written.
        const std::string line = read_file(token_file);
        if (line.ends_with('\n')) {
            // For ":4100/#t=abc" and a newline, the mark is at 5 and the colon before it at 0. The
            // port is read from 1 up to the slash; the token starts at 9 and has 13 - 5 - 5 = 3
            // characters, without the newline.
            const auto colon = line.rfind(':', line.find("/#t="));
            const auto mark = line.find("/#t=");
            if (colon == std::string::npos || mark == std::string::npos)
                return false;
            port_ = std::atoi(line.c_str() + colon + 1);
            token_ = line.substr(mark + 4, line.size() - mark - 5);
            return port_ > 0 && !token_.empty();
        }
        if (!running())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

int RunningProgram::stop(double grace_s) {
    // Also covers a program that never started and a second call, such as the destructor's after
    // an explicit stop.
    if (!running())
        return exit_status_.value_or(-1);
    ::kill(pid_, SIGTERM);
    const auto start = Clock::now();
    while (running() && seconds_since(start) < grace_s)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running()) {
        ::kill(pid_, SIGKILL);
        (void)::waitpid(pid_, nullptr, 0);
        exit_status_ = -1;
    }
    // Set on every path here: by running() when it reaped the child, or just above after the kill.
    return *exit_status_;
}

std::optional<fs::path> RunningProgram::data_folder() const {
    return program_data_folder(home_);
}

std::string RunningProgram::log() const {
    return read_file(home_ / "program.log");
}

PageClient::PageClient(const RunningProgram& program)
    : client_(std::make_unique<httplib::Client>("127.0.0.1", program.port())),
      authorization_("Bearer " + program.token()),
      origin_(program.origin()) {
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);  // as browsers send
    client_->set_read_timeout(60, 0);
    client_->set_connection_timeout(10, 0);
}

PageClient::~PageClient() = default;

PageClient::Answer PageClient::call(const std::string& cmd, const std::string& args_json) {
    const httplib::Headers headers = {{"Authorization", authorization_}, {"Origin", origin_}};
    // Both strings go in unescaped, so they must already be valid inside JSON.
    const std::string body = "{\"cmd\":\"" + cmd + "\",\"args\":" + args_json + "}";
    auto r = client_->Post("/ipc", headers, body, "application/json");
    Answer a;
    if (!r)
        return a;
    a.sent = true;
    a.status = r->status;
    a.body = std::move(r->body);
    return a;
}

std::optional<fs::path> program_data_folder(const fs::path& home) {
    std::error_code ec;
    // With the error code, a data folder that is missing gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(home / "data", ec))
        if (fs::exists(entry.path() / "library.db"))
            return entry.path();
    return std::nullopt;
}

std::optional<std::size_t> resident_pages(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::size_t> resident;
    // An empty file is answered here because mmap refuses a length of zero.
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
        resident = 0;
    else if (st.st_size > 0) {
        const auto size = static_cast<std::size_t>(st.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            // One byte per page, rounded up: 4097 bytes with pages of 4096 need two.
            std::vector<unsigned char> in((size + page - 1) / page);
            if (::mincore(map, size, in.data()) == 0) {
                resident = 0;
                // Only the lowest bit of each byte says whether the page is resident.
                for (const unsigned char c : in)
                    *resident += c & 1u;
            }
            ::munmap(map, size);
        }
    }
    ::close(fd);
    return resident;
}

bool evict_from_cache(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::fdatasync(fd);
    const bool done = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    // Pages mapped by a running process stay: the drop only counts when none are left.
    return done && resident_pages(file) == std::optional<std::size_t>(0);
}

}  // namespace vesk::bench
