#pragma once

// The program itself for the benchmarks: started with --serve under a private home
// (its own data, cache, config and runtime folders), and called as its page calls it,
// POST /ipc with the address's token and the page's origin.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace httplib {
class Client;
}

namespace vesk::bench {

class RunningProgram {
  public:
    // Starts `program` --serve --token-file under `home` (made if missing), its output
    // in home/program.log.
    RunningProgram(const std::string& program, const std::filesystem::path& home);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Waits up to `timeout_s` for the address; false when the program stopped first or
    // gave none.
    bool wait_for_address(double timeout_s);
    // True while the process runs.
    bool running();
    // SIGTERM, then SIGKILL after `grace_s`; the exit status, or -1 when killed.
    int stop(double grace_s = 20);

    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::optional<std::filesystem::path> data_folder() const;
    std::string log() const;

  private:
    std::filesystem::path home_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    int port_ = 0;
    std::string token_;
};

// One kept-alive connection calling commands as the page does.
class PageClient {
  public:
    explicit PageClient(const RunningProgram& program);
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    struct Answer {
        bool sent = false;  // an HTTP answer came
        int status = 0;
        std::string body;  // {"ok":true,"value":...} or {"ok":false,"error":...}
        bool ok() const { return sent && status == 200 && body.starts_with("{\"ok\":true"); }
    };
    // `args_json` is the text of the arguments' object.
    Answer call(const std::string& cmd, const std::string& args_json = "{}");

  private:
    std::unique_ptr<httplib::Client> client_;
    std::string authorization_;
    std::string origin_;
};

// The program's data folder below `home`'s data folder: the one holding library.db,
// once a start made it.
std::optional<std::filesystem::path> program_data_folder(const std::filesystem::path& home);

// Drops `file`'s pages from the system's cache, so that the next read comes from the
// disk; false when it could not be opened or some of its pages stayed in memory.
bool evict_from_cache(const std::filesystem::path& file);

// How many of `file`'s pages are in the system's cache; none when it cannot be read.
std::optional<std::size_t> resident_pages(const std::filesystem::path& file);

}  // namespace vesk::bench
