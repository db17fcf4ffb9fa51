// The host's stop: it waits for no command nor slow client.

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/browser_host_fixture.hpp"

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;

// A stop ends serving at once, whatever runs: the call still running is answered with a
// sentence, idle connections end, no new connection is taken, and a thread still
// writing a download out to a client that does not read finishes after the host is gone.
TEST_F(DownloadTest, AStopWaitsForNoCommandNorSlowClient) {
    const auto file = lib / "long.wav";
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(32u << 20, 'w');
    }
    const int slow = connect_from("127.0.0.1", 16 * 1024);
    ASSERT_GE(slow, 0);
    const std::string body = nlohmann::json({{"path", file.string()}}).dump();
    const std::string post =
        "POST /download HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port())
        + "\r\nAuthorization: Bearer " + token
        + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(::send(slow, post.data(), post.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(post.size()));
    pollfd p{slow, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1);  // the download has begun; it is not read on

    std::optional<std::string> held;  // the call's answer
    std::thread call([&] {
        if (auto answer = ipc(R"({"cmd": "hold"})", bearer(token)))
            held = answer->body;
    });
    {
        std::unique_lock lock(hold_mu);
        ASSERT_TRUE(hold_cv.wait_for(lock, 20s, [this] { return holding; }));
    }
    const int idle = connect_from();
    ASSERT_GE(idle, 0);

    host->request_exit(0);
    EXPECT_EQ(host->run(), 0);
    {
        std::lock_guard lock(hold_mu);
        EXPECT_FALSE(let_go) << "the stop waited for the command";
    }
    call.join();
    EXPECT_EQ(held,
              R"({"ok":false,"error":"Brimloft Rururazer is closing, so this call was stopped."})");
    EXPECT_TRUE(closed_by_server(idle, 20000));
    ::close(idle);
    EXPECT_LT(connect_from(), 0) << "a connection was taken after the stop";

    {
        std::lock_guard lock(hold_mu);
        let_go = true;
        hold_cv.notify_all();
    }
    client.reset();
    rig.reset();
    // The download's thread ends on its own, with the host gone.
    EXPECT_TRUE(closed_by_server(slow, 20000));
    ::close(slow);
}

}  // namespace
}  // namespace vesk::platform::http
