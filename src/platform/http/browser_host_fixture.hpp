#pragma once

// The running browser host that the host's tests share: a tiny command table, a few page
// files, and the raw connections through which they play clients the ordinary one cannot.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/desktop/xdg_folders.hpp"
#include "platform/http/browser_host.hpp"
#include "shell/system_services.hpp"
#include "test_support/host_rig.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::platform::http {

// One running browser host with a tiny command table.
class BrowserHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        using namespace std::chrono_literals;
        blobs.add("/index.html", "<!doctype html><script type=module src=/assets/a.js></script>");
        blobs.add("/assets/a.js", "1");
        std::string script;
        for (int i = 0; i < 400; ++i)
            script += "export const v" + std::to_string(i * 7919 % 1000) + " = " + std::to_string(i)
                      + ";\n";
        blobs.add("/assets/b.js", script);
        more_assets();
        assets = shell::AssetTable(blobs.entries, shell::ScriptHashes{{"'sha256-abc='"}, {}});
        std::vector<shell::CommandEntry> own;
        own.push_back({"count", [this](shell::CommandContext&) -> base::Result<std::string> {
                           return std::to_string(++runs);
                       }});
        own.push_back({"refuse", [](shell::CommandContext&) -> base::Result<std::string> {
                           return base::fail("Sample not found");
                       }});
        // Runs until the test lets it go (a minute at most).
        own.push_back({"hold", [this](shell::CommandContext&) -> base::Result<std::string> {
                           std::unique_lock lock(hold_mu);
                           holding = true;
                           ++holds;
                           hold_cv.notify_all();
                           hold_cv.wait_for(lock, 60s, [this] { return let_go; });
                           return std::string("\"held\"");
                       }});
        rig =
            std::make_unique<shell::testing::HostRig<BrowserHost>>(std::move(own), assets, hooks());
        host = &rig->host;
        // The desktop layer's folders: the host's features name the home folder.
        rig->states->manage(std::make_shared<shell::SystemServices>(shell::SystemServices{
            {}, std::make_shared<platform::desktop::XdgFolders>(), nullptr, nullptr}));
        BrowserHostOptions options;
        options.token_file = dir / "token";
        options.read_timeout_ms = read_timeout_ms();
        options.head_timeout_ms = head_timeout_ms();
        options.max_per_address = max_per_address();
        options.max_streams_per_address = max_streams_per_address();
        options.max_threads = max_threads();
        before_start();
        ASSERT_TRUE(host->start(options));
        client = std::make_unique<httplib::Client>("127.0.0.1", host->port());
        token = host->address().substr(host->address().find("#t=") + 3);
    }

    virtual bool hooks() const { return true; }
    virtual void more_assets() {}
    virtual void before_start() {}
    virtual int read_timeout_ms() const { return 1000; }
    virtual int head_timeout_ms() const { return 1000; }
    virtual std::size_t max_per_address() const { return 256; }
    virtual std::size_t max_streams_per_address() const {
        return BrowserHostOptions{}.max_streams_per_address;
    }
    virtual std::size_t max_threads() const { return 1024; }

    httplib::Result ipc(const std::string& body, httplib::Headers headers = {}) {
        return client->Post("/ipc", headers, body, "application/json");
    }
    httplib::Headers bearer(const std::string& t) { return {{"Authorization", "Bearer " + t}}; }

    // A connection from `from` (another loopback address is another client), with a
    // receive buffer of `receive_buffer` bytes when given (a client that reads slowly).
    int connect_from(const char* from = "127.0.0.1", int receive_buffer = 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(host->port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    int half_request() {
        const int fd = connect_from();
        if (fd < 0)
            return -1;
        const std::string head = "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:"
                                 + std::to_string(host->port()) + "\r\nContent-Le";
        EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
        return fd;
    }

    // A whole request of the call `body`, with the token, on a connection of its own.
    std::string call_request(const std::string& body) const {
        return "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port())
               + "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: "
               + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    std::string count_request() const { return call_request(R"({"cmd": "count"})"); }

    // Everything the server sends until it closes the connection (or `wait_ms` pass).
    static std::string answer_of(int fd, int wait_ms = 20000) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
                return out;
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0 && !(n < 0 && errno == EAGAIN))
                return out;
            if (n > 0)
                out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // What the server sends next, waiting `wait_ms` at most; empty once it closed.
    static std::string some_of(int fd, int wait_ms = 20000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0)
            return {};
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    // Whether the server has closed the connection (or waits until it does), after
    // whatever answer it sent first.
    static bool closed_by_server(int fd, int wait_ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count()))) <= 0)
                return false;
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                return true;
            if (n < 0)
                return errno != EAGAIN;
        }
    }

    test::TempDir dir;
    shell::testing::AssetBlobs blobs;
    shell::AssetTable assets;
    // Before the rig: its command threads use them until it goes.
    std::mutex hold_mu;  // guards holding, holds and let_go
    std::condition_variable hold_cv;
    bool holding = false, let_go = false;
    int holds = 0;  // "hold" calls that have started
    std::unique_ptr<shell::testing::HostRig<BrowserHost>> rig;
    BrowserHost* host = nullptr;
    std::unique_ptr<httplib::Client> client;
    std::string token;
    std::atomic<int> runs{0};
};

// A plain --serve run: no test routes, and the desktop answers as a browser tab can.
class PlainBrowserHostTest : public BrowserHostTest {
  protected:
    bool hooks() const override { return false; }
};

// Downloads through a filter that lets out the files really inside "lib".
class DownloadTest : public PlainBrowserHostTest {
  protected:
    void before_start() override {
        std::filesystem::create_directories(lib);
        real_lib = std::filesystem::canonical(lib);
        host->set_download_filter(
            [this](const std::filesystem::path& requested, const std::filesystem::path& real) {
                std::lock_guard lock(asked_mu);
                asked.emplace_back(requested.string(), real.string());
                auto r = real.begin();
                for (auto l = real_lib.begin(); l != real_lib.end(); ++l, ++r) {
                    if (r == real.end() || *r != *l)
                        return false;
                }
                return true;
            });
    }
    // The host stops (and its threads end) before the filter's state goes.
    void TearDown() override {
        client.reset();
        rig.reset();
    }

    const std::filesystem::path lib = dir / "lib";
    std::filesystem::path real_lib;
    std::mutex asked_mu;  // guards asked
    std::vector<std::pair<std::string, std::string>> asked;
};

// Connections that send half a request and wait: each costs a thread of its own, so the
// page's calls still get through while hundreds of them stay open.
class SlowClientsTest : public BrowserHostTest {
  protected:
    int read_timeout_ms() const override { return read_timeout; }
    int head_timeout_ms() const override { return read_timeout; }
    int read_timeout = 60000;
};

}  // namespace vesk::platform::http
