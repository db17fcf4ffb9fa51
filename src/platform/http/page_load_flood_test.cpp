// Page loads in headless Chromium while other local processes flood the browser host
// with connections that never show the token: every load must come whole, its scripts
// and stylesheet to the last byte. The page's files carry no token, so they are among
// the connections the flood competes with.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
try {
  const sheet = document.createElement("link");
  sheet.rel = "stylesheet";
  sheet.href = `/assets/page.css?n=${n}`;
  const styled = new Promise((resolve) => { sheet.onload = sheet.onerror = resolve; });
  document.head.append(sheet);
  const parts = await Promise.all([0, 1, 2, 3].map((i) => import(`/assets/part${i}.js?n=${n}`)));
  await styled;
  const mark = getComputedStyle(document.body).getPropertyValue("--last").trim();
  whole = parts.every((part, i) => part.last === i) && mark === "1";
} catch {
  whole = false;
}
for (let tries = 0; tries < 5; ++tries) {
  try {
    const answer = await fetch("/ipc", {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({ cmd: "loaded", args: { n, whole } }),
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

// One flooding process: opens connections as fast as the host takes them and keeps the
// last 256 open, half of them idle, half with a request begun and never ended. A
// connection the host's queue has no room for is given up after a moment rather than
// waited for. Only system calls after the fork.
[[noreturn]] void flood(int port_pipe) {
    std::uint16_t port = 0;
    if (::read(port_pipe, &port, sizeof port) != static_cast<ssize_t>(sizeof port))
        ::_exit(0);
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

TEST(PageLoadFlood, EveryPageLoadComesWholeWhileOtherProcessesFloodTheHost) {
    const std::string chromium = chromium_path();
    if (::access(chromium.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no Chromium at " << chromium;

    // The flooding processes come first, before the host has any socket to pass on.
    int port_pipe[2];
    ASSERT_EQ(::pipe2(port_pipe, O_CLOEXEC), 0);
    Started started;
    for (int i = 0; i < kFloods; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            flood(port_pipe[0]);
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
    std::vector<shell::CommandEntry> own;
    own.push_back({"loaded", [&](shell::CommandContext& ctx) -> base::Result<std::string> {
                       VESK_TRY_ASSIGN(const std::int64_t n, ctx.arg("n", json::read_i64));
                       VESK_TRY_ASSIGN(const bool whole, ctx.arg("whole", json::read_bool));
                       std::lock_guard lock(mu);
                       loads.emplace_back(n, whole);
                       reported.notify_all();
                       return std::string("null");
                   }});
    shell::testing::HostRig<BrowserHost> rig(std::move(own), assets, false);
    BrowserHostOptions options;
    options.port = 0;
    ASSERT_TRUE(rig.host.start(options));
    const std::uint16_t port = rig.host.port();
    for (int i = 0; i < kFloods; ++i)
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

    std::vector<std::pair<std::int64_t, bool>> seen;
    {
        std::unique_lock lock(mu);
        // Ten loads take seconds; the bound only ends a run whose chain of loads broke.
        reported.wait_for(lock, 150s, [&] { return loads.size() >= kLoads; });
        seen = loads;
    }
    int whole = 0;
    for (const auto& [n, came_whole] : seen)
        whole += came_whole ? 1 : 0;
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kLoads)) << "a load broke the chain";
    EXPECT_EQ(whole, kLoads);
}

}  // namespace
}  // namespace vesk::platform::http
