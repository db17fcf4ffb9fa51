// Page loads in headless Chromium while other local processes flood the browser host
// with connections that never show the token: every load must come whole, its scripts
// and stylesheet to the last byte. The page's files carry no token, so they are among
// the connections the flood competes with. One flood opens connections as fast as the
// host takes them; another asks for the page's largest file on a thousand connections
// and reads each answer a few bytes at a time, opening a new one for every one closed.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/json/read.hpp"
#include "platform/http/browser_host.hpp"
#include "test_support/host_rig.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;

constexpr int kLoads = 10;
constexpr int kFloods = 4;
constexpr int kParts = 4;

// The page: its script imports four large modules and a large stylesheet, each with
// its mark at the very end, reports whether all came whole, and loads the next page.
// Every load asks for its files afresh (the load's number is in their addresses).
const char* const kMain = R"(
const n = Number(new URLSearchParams(location.search).get("n") ?? "0");
const token = new URLSearchParams(location.hash.slice(1)).get("t");
let whole = false;
let why = "";
try {
  const sheet = document.createElement("link");
  sheet.rel = "stylesheet";
  sheet.href = `/assets/page.css?n=${n}`;
  const styled = new Promise((resolve) => {
    sheet.onload = resolve;
    sheet.onerror = () => { why += "the stylesheet failed; "; resolve(); };
  });
  document.head.append(sheet);
  const parts = await Promise.all([0, 1, 2, 3].map((i) => import(`/assets/part${i}.js?n=${n}`)));
  await styled;
  const mark = getComputedStyle(document.body).getPropertyValue("--last").trim();
  whole = parts.every((part, i) => part.last === i) && mark === "1";
  if (!whole) why += `parts ${parts.map((part) => part.last)}, mark "${mark}"`;
} catch (e) {
  whole = false;
  why += String(e);
}
for (let tries = 0; tries < 5; ++tries) {
  try {
    const answer = await fetch("/ipc", {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({ cmd: "loaded", args: { n, whole, why } }),
    });
    if (answer.ok) break;
  } catch {}
}
if (n + 1 < 10) location.replace(`/?n=${n + 1}#t=${token}`);
)";

// Text that compresses poorly, so that each file takes a while to go out.
std::string filler(std::mt19937& random, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size, '0');
    for (char& c : out)
        c = digits[random() % 16];
    return out;
}

using Flood = void (*)(std::uint16_t port);

// A flooding process: waits for the host's port, then floods it until it is ended.
[[noreturn]] void run_flood(int port_pipe, Flood flood) {
    std::uint16_t port = 0;
    if (::read(port_pipe, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
        ::_exit(0);
    flood(port);
    ::_exit(0);
}

// A connection to the host begun without waiting: -1 when the host's queue had no room
// for it within a moment.
int connect_to(std::uint16_t port, int receive_buffer = 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    pollfd p{fd, POLLOUT, 0};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0
        && (errno != EINPROGRESS || ::poll(&p, 1, 5) != 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens connections as fast as the host takes them and keeps the last 256 open, half
// of them idle, half with a request begun and never ended. Only system calls (it runs
// after a fork).
void open_connections(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr std::size_t kHeld = 256;
    int held[kHeld];
    std::fill(held, held + kHeld, -1);
    static const char begun[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (std::size_t i = 0;; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            continue;
        pollfd p{fd, POLLOUT, 0};
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0
            && (errno != EINPROGRESS || ::poll(&p, 1, 5) != 1)) {
            ::close(fd);
            continue;
        }
        if (i % 2)
            (void)!::send(fd, begun, sizeof begun - 1, MSG_NOSIGNAL);
        int& slot = held[i % kHeld];
        if (slot >= 0)
            ::close(slot);
        slot = fd;
    }
}

// Keeps 250 connections asking for the page's largest file, each reading its answer
// through a small window a few bytes now and then (every connection about once a
// second); a connection the host closes is opened again. Only system calls.
void read_slowly(std::uint16_t port) {
    constexpr int kHeld = 250;
    char request[160];
    const int length = std::snprintf(
        request, sizeof request, "GET /assets/part0.js?slow HTTP/1.1\r\nHost: 127.0.0.1:%u\r\n\r\n",
        static_cast<unsigned>(port));
    int held[kHeld];
    std::fill(held, held + kHeld, -1);
    unsigned seed = static_cast<unsigned>(::getpid());
    for (int i = 0;; i = (i + 1) % kHeld) {
        int& fd = held[i];
        if (fd < 0) {
            fd = connect_to(port, 1024);
            if (fd >= 0
                && ::send(fd, request, static_cast<std::size_t>(length), MSG_NOSIGNAL) != length) {
                ::close(fd);
                fd = -1;
            }
        } else {
            char buffer[64];
            seed = seed * 1103515245 + 12345;
            const ssize_t n = ::recv(fd, buffer, 1 + (seed >> 16) % sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                ::close(fd);
                fd = -1;
            }
        }
        ::usleep(4000);
    }
}

// Processes this test started, ended by their ids however the test ends: the floods
// one by one, the browser with its own children (its process group).
struct Started {
    std::vector<pid_t> floods;
    pid_t browser = -1;

    ~Started() {
        if (browser > 0) {
            ::kill(-browser, SIGKILL);
            ::waitpid(browser, nullptr, 0);
        }
        for (pid_t pid : floods) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

std::string chromium_path() {
    if (const char* given = std::getenv("VESK_CHROMIUM"); given && *given)
        return given;
    return "/usr/bin/chromium";
}

// Ten page loads in Chromium, one after another, while `floods` processes flood the
// host; meanwhile calls with the token go on beside them. Each call's time is added to
// `call_times`.
void load_pages_beside(Flood flood, int floods, std::vector<double>& call_times) {
    const std::string chromium = chromium_path();

    // The flooding processes come first, before the host has any socket to pass on.
    int port_pipe[2];
    ASSERT_EQ(::pipe2(port_pipe, O_CLOEXEC), 0);
    Started started;
    for (int i = 0; i < floods; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            run_flood(port_pipe[0], flood);
        started.floods.push_back(pid);
    }
    ::close(port_pipe[0]);

    test::TempDir dir;
    shell::testing::AssetBlobs blobs;
    std::mt19937 random(11);
    blobs.add("/index.html",
              "<!doctype html><title>page</title><script type=module "
              "src=/assets/main.js></script>");
    blobs.add("/assets/main.js", kMain);
    for (int i = 0; i < kParts; ++i)
        blobs.add("/assets/part" + std::to_string(i) + ".js",
                  "export const text = \"" + filler(random, 600 * 1024)
                      + "\";\nexport const last = " + std::to_string(i) + ";\n");
    std::string css;
    for (int i = 0; i < 6000; ++i)
        css += ".r" + std::to_string(i) + "::after { content: \"" + filler(random, 80) + "\"; }\n";
    css += "body { --last: 1; }\n";
    blobs.add("/assets/page.css", css);
    const shell::AssetTable assets(blobs.entries, shell::ScriptHashes{});

    std::mutex mu;  // guards loads
    std::condition_variable reported;
    std::vector<std::pair<std::int64_t, bool>> loads;
    std::string broken;  // what each load that came broken saw
    std::vector<shell::CommandEntry> own;
    own.push_back({"loaded", [&](shell::CommandContext& ctx) -> base::Result<std::string> {
                       VESK_TRY_ASSIGN(const std::int64_t n, ctx.arg("n", json::read_i64));
                       VESK_TRY_ASSIGN(const bool whole, ctx.arg("whole", json::read_bool));
                       VESK_TRY_ASSIGN(const std::string why, ctx.arg("why", json::read_string));
                       std::lock_guard lock(mu);
                       loads.emplace_back(n, whole);
                       if (!whole)
                           broken += "load " + std::to_string(n) + ": " + why + "\n";
                       reported.notify_all();
                       return std::string("null");
                   }});
    own.push_back({"ping", [](shell::CommandContext&) -> base::Result<std::string> {
                       return std::string("null");
                   }});
    shell::testing::HostRig<BrowserHost> rig(std::move(own), assets, false);
    BrowserHostOptions options;
    options.port = 0;
    ASSERT_TRUE(rig.host.start(options));
    const std::uint16_t port = rig.host.port();
    for (int i = 0; i < floods; ++i)
        ASSERT_EQ(::write(port_pipe[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ::close(port_pipe[1]);

    const std::string profile = (dir / "profile").string();
    const std::string first = rig.host.origin() + "/?n=0#t=" + rig.host.token();
    const pid_t browser = ::fork();
    ASSERT_GE(browser, 0);
    if (browser == 0) {
        ::setpgid(0, 0);
        const std::string data_dir = "--user-data-dir=" + profile;
        ::execl(chromium.c_str(), chromium.c_str(), "--headless", "--no-sandbox", "--disable-gpu",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-first-run", data_dir.c_str(), first.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(browser, browser);
    started.browser = browser;

    // Calls with the token beside the loads, one at a time, until the loads are done.
    std::atomic<bool> loading{true};
    int failed_calls = 0;
    std::thread caller([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(20, 0);
        const httplib::Headers bearer{{"Authorization", "Bearer " + rig.host.token()}};
        while (loading) {
            const auto start = std::chrono::steady_clock::now();
            auto answer = client.Post("/ipc", bearer, R"({"cmd": "ping"})", "application/json");
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            call_times.push_back(took.count());
            failed_calls += answer && answer->status == 200 ? 0 : 1;
            std::this_thread::sleep_for(100ms);
        }
    });
    std::vector<std::pair<std::int64_t, bool>> seen;
    {
        std::unique_lock lock(mu);
        // Ten loads take seconds; the bound only ends a run whose chain of loads broke.
        reported.wait_for(lock, 150s, [&] { return loads.size() >= kLoads; });
        seen = loads;
    }
    loading = false;
    caller.join();
    EXPECT_EQ(failed_calls, 0);
    int whole = 0;
    for (const auto& [n, came_whole] : seen)
        whole += came_whole ? 1 : 0;
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kLoads)) << "a load broke the chain";
    std::lock_guard lock(mu);
    EXPECT_EQ(whole, kLoads) << broken;
}

TEST(PageLoadFlood, EveryPageLoadComesWholeWhileOtherProcessesFloodTheHost) {
    if (::access(chromium_path().c_str(), X_OK) != 0)
        GTEST_SKIP() << "no Chromium at " << chromium_path();
    std::vector<double> call_times;
    load_pages_beside(open_connections, kFloods, call_times);
}

// A thousand connections reading the largest file a few bytes at a time: the slowest
// give way, and neither the page nor the calls wait for them.
TEST(PageLoadFlood, EveryPageLoadComesWholeBesideAThousandSlowReaders) {
    if (::access(chromium_path().c_str(), X_OK) != 0)
        GTEST_SKIP() << "no Chromium at " << chromium_path();
    std::vector<double> call_times;
    load_pages_beside(read_slowly, 4, call_times);
    ASSERT_FALSE(call_times.empty());
    std::sort(call_times.begin(), call_times.end());
    std::printf("calls beside the slow readers: %zu, median %.3f s, slowest %.3f s\n",
                call_times.size(), call_times[call_times.size() / 2], call_times.back());
}

}  // namespace
}  // namespace vesk::platform::http
