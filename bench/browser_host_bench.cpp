// The browser host under slow clients: the time a page's call takes (POST /ipc through
// the dispatcher to a command that answers at once) with no other connection open, and
// while 200 connections hold half-sent requests. Prints median, 95th percentile and
// worst of each.
//
//   browser_host_bench [calls]     (default 300)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/browser_host.hpp"
#include "shell/framework_commands.hpp"
#include "shell/runtime.hpp"

using namespace vesk;

namespace {

// Opens a loopback connection and sends a request that breaks off inside a header name, so the
// server is left waiting for the rest. Returns the open socket, which the caller must close, or -1
// if connecting failed.
int half_request(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // There is no blank line to end the headers, so the request cannot be complete however long
    // the connection stays open.
    const std::string head =
        "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Le";
    (void)!::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    return fd;
}

// Takes its own copy to sort, and needs at least one value. For 300 calls the median is ms[150]
// and the 95th percentile ms[285]; the integer division keeps that index below the size.
void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s median %.3f ms  p95 %.3f ms  worst %.3f ms  (%zu calls)\n", what,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 300;
    shell::AssetTable assets({}, shell::ScriptHashes{});
    platform::http::BrowserHost host(assets, false);
    auto states = std::make_shared<shell::StateRegistry>();
    shell::CommandRuntime runtime(shell::RuntimeSizes{8, 8});
    std::vector<shell::CommandEntry> own;
    // The command does no work, so the measured time is that of the connection, the host and the
    // dispatching.
    own.push_back({"ping", [](shell::CommandContext&) -> base::Result<std::string> {
                       return "1";
                   }});
    // Both dispatchers share one state registry and one runtime; the router is given the
    // benchmark's own commands and the framework's.
    shell::Dispatcher dispatcher(shell::CommandTable(std::move(own)), states, runtime.runtime(),
                                 &host);
    shell::Dispatcher framework(shell::framework_command_table(), states, runtime.runtime(), &host);
    shell::CallRouter router(dispatcher, framework);
    // The router is captured by reference, so it must outlive every call the host hands over. It
    // is set before start, so the first request already finds it.
    host.set_router([&router](shell::Call call) { router.route(std::move(call)); });
    platform::http::BrowserHostOptions options;
    // The half-sent requests stay open throughout.
    options.read_timeout_ms = 60000;
    // One minute has to cover the whole second round; a shorter limit could close the held
    // connections while calls are still being timed.
    options.head_timeout_ms = 60000;
    if (!host.start(options)) {
        std::fprintf(stderr, "cannot start the browser host\n");
        return 1;
    }
    const std::string token = host.token();
    // httplib's client does not keep connections alive unless asked to, so each call also pays for
    // a new connection, which is where held connections could get in the way.
    auto measure = [&](const char* what) {
        httplib::Client client("127.0.0.1", host.port());
        client.set_read_timeout(30, 0);
        const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
        std::vector<double> ms;
        for (int i = 0; i < calls; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            auto r = client.Post("/ipc", auth, R"({"cmd":"ping"})", "application/json");
            const auto t1 = std::chrono::steady_clock::now();
            // One failed call ends the benchmark, so the printed figures cover successful calls
            // only.
            if (!r || r->status != 200) {
                std::fprintf(stderr, "a call failed\n");
                std::exit(1);
            }
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        report(what, ms);
    };
    measure("no other connection");
    // Keeps the sockets open through the second measurement; they are closed only after it. A
    // failed connection is stored as -1, for which close merely returns an error.
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i)
        idle.push_back(half_request(host.port()));
    measure("200 half-sent requests open");
    for (int fd : idle)
        ::close(fd);
    // _Exit does not flush stdio, so without this the results could be lost when output goes to a
    // pipe or file. It also skips destructors, so the host and runtime are never taken down.
    std::fflush(stdout);
    std::_Exit(0);
}
