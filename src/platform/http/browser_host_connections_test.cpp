// The host's connection places as clients use them: slow and half-sent requests, idle
// connections, caps per client address, deadlines of heads and reads, kept connections,
// floods and event streams; the page's calls always get through.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/browser_host_fixture.hpp"

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;

TEST_F(SlowClientsTest, CallsGetThroughWhileTwoHundredHalfSentRequestsWait) {
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const int fd = half_request();
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    client->set_read_timeout(20, 0);
    for (int i = 0; i < 3; ++i) {
        auto answer = ipc(R"({"cmd": "count"})", bearer(token));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
    }
    EXPECT_EQ(runs.load(), 3);
    // The calls did not wait for the half-sent requests to time out: all are still open.
    int open = 0;
    for (int fd : idle) {
        open += closed_by_server(fd, 0) ? 0 : 1;
        ::close(fd);
    }
    EXPECT_EQ(open, 200);
}

// Another local process holds more idle connections than may wait without the token:
// each new connection closes the oldest of those, so the page's calls, each on a fresh
// connection as well as on its kept one, still get in.
TEST_F(SlowClientsTest, IdleLocalConnectionsNeverKeepThePageOut) {
    client->set_read_timeout(20, 0);
    ASSERT_EQ(ipc(R"({"cmd": "count"})", bearer(token))->status, 200);  // the kept connection
    const std::string request = count_request();
    std::vector<int> idle;
    int answered = 0;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 15; ++i) {
            const int fd = connect_from();
            ASSERT_GE(fd, 0);
            idle.push_back(fd);
        }
        const int call = connect_from();
        ASSERT_GE(call, 0);
        ASSERT_EQ(::send(call, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        answered += answer_of(call).find(R"({"ok":true)") != std::string::npos ? 1 : 0;
        ::close(call);
    }
    EXPECT_EQ(answered, 20);
    auto kept = ipc(R"({"cmd": "count"})", bearer(token));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200);
    EXPECT_EQ(runs.load(), 22);
    // The oldest idle connections made room; the newest still wait.
    EXPECT_TRUE(closed_by_server(idle.front(), 20000));
    EXPECT_FALSE(closed_by_server(idle.back(), 0));
    for (int fd : idle)
        ::close(fd);
}

class ShortReadsTest : public SlowClientsTest {
  protected:
    void SetUp() override {
        read_timeout = 200;
        SlowClientsTest::SetUp();
    }
};

TEST_F(ShortReadsTest, AHalfSentRequestIsDroppedWhenItStalls) {
    const int fd = half_request();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closed_by_server(fd, 20000));
    ::close(fd);
    auto answer = ipc(R"({"cmd": "count"})", bearer(token));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

class ConnectionCapTest : public SlowClientsTest {
  protected:
    std::size_t max_per_address() const override { return 4; }
    std::size_t max_streams_per_address() const override { return 2; }
};

TEST_F(ConnectionCapTest, OneClientAddressHoldsOnlyItsShares) {
    const std::string request = count_request();
    // Connections that end give their place back: more than four, one after another.
    for (int i = 1; i <= 6; ++i) {
        const int fd = connect_from("127.0.0.2");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        EXPECT_NE(answer_of(fd).find(R"("value":)" + std::to_string(i)), std::string::npos);
        ::close(fd);
    }
    // Four calls still running fill the calls' share of 127.0.0.2.
    const std::string hold = call_request(R"({"cmd": "hold"})");
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        const int fd = connect_from("127.0.0.2");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, hold.data(), hold.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(hold.size()));
        held.push_back(fd);
    }
    {
        // All four are running, so each holds its place before the fifth comes.
        std::unique_lock lock(hold_mu);
        ASSERT_TRUE(hold_cv.wait_for(lock, 20s, [this] { return holds == 4; }));
    }
    // Event streams have a share of their own: two fill it.
    const std::string get = "GET /events?t=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:"
                            + std::to_string(host->port()) + "\r\n\r\n";
    std::vector<int> streams;
    for (int i = 0; i < 3; ++i) {
        const int fd = connect_from("127.0.0.2");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(get.size()));
        std::string seen;
        for (std::string more = some_of(fd); !more.empty(); more = some_of(fd)) {
            seen += more;
            if (seen.find(": connected") != std::string::npos)
                break;
        }
        // The third is closed unanswered.
        EXPECT_EQ(seen.find(": connected") != std::string::npos, i < 2) << i << seen;
        streams.push_back(fd);
    }
    // A fifth call of that address is closed unanswered, whole request or not.
    const int over = connect_from("127.0.0.2");
    ASSERT_GE(over, 0);
    (void)::send(over, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(answer_of(over), "");
    ::close(over);
    EXPECT_EQ(runs.load(), 6);

    // Another address is still served.
    const int other = connect_from("127.0.0.1");
    ASSERT_GE(other, 0);
    ASSERT_EQ(::send(other, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    EXPECT_NE(answer_of(other).find(R"({"ok":true,"value":7})"), std::string::npos);
    ::close(other);

    {
        std::lock_guard lock(hold_mu);
        let_go = true;
        hold_cv.notify_all();
    }
    for (int fd : held) {
        EXPECT_NE(answer_of(fd).find(R"({"ok":true,"value":"held"})"), std::string::npos);
        ::close(fd);
    }
    for (int fd : streams)
        ::close(fd);
}

// A client keeps a connection for about as long as the answers say, so the server must
// keep it at least that long: a request sent on it later is still answered.
TEST_F(SlowClientsTest, AKeptConnectionLastsAsLongAsTheAnswersSay) {
    std::string request = count_request();
    request.replace(request.find("Connection: close\r\n"), 19, "");
    const int fd = connect_from();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    // Read until the answer is whole (the server keeps the connection open after it).
    const auto answered = [fd](const std::string& value) {
        std::string seen;
        for (int tries = 0; tries < 100 && seen.find(value) == std::string::npos; ++tries)
            seen += answer_of(fd, 100);
        return seen;
    };
    const std::string first = answered(R"("value":1})");
    EXPECT_NE(first.find("Keep-Alive: timeout=5,"), std::string::npos) << first;
    // Past the one second the server used to keep an idle connection.
    std::this_thread::sleep_for(2500ms);
    ASSERT_FALSE(closed_by_server(fd, 0));
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    EXPECT_NE(answered(R"("value":2})").find(R"("value":2})"), std::string::npos);
    ::close(fd);
}

class HeadDeadlineTest : public SlowClientsTest {
  protected:
    int head_timeout_ms() const override { return 1000; }
};

TEST_F(HeadDeadlineTest, AHeadTrickledByteByByteIsDropped) {
    const int fd = connect_from();
    ASSERT_GE(fd, 0);
    // Each byte comes well within the read timeout, but the whole head would take
    // twenty seconds.
    std::string head = "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port())
                       + "\r\nAuthorization: Bearer " + token + "\r\nX-Slow: ";
    head.resize(400, 'x');
    head += "\r\nContent-Length: 2\r\n\r\n{}";
    std::size_t sent = 0;
    while (sent < head.size() && !closed_by_server(fd, 0)) {
        if (::send(fd, head.data() + sent, 1, MSG_NOSIGNAL) != 1)
            break;
        ++sent;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(sent, head.size()) << "the whole head was taken";
    EXPECT_TRUE(closed_by_server(fd, 20000));
    ::close(fd);
    // The server goes on answering.
    auto answer = ipc(R"({"cmd": "count"})", bearer(token));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

// One thread for every connection, held by a client that sends its body slowly: a byte
// every 50-100 ms, well within the read timeout even when a busy machine wakes the
// sender late.
class OneThreadTest : public SlowClientsTest {
  protected:
    void SetUp() override {
        read_timeout = 600;
        SlowClientsTest::SetUp();
    }
    std::size_t max_threads() const override { return 1; }
};

// A request sent whole at once is answered even when its connection waited for a thread
// longer than a head may take: the deadline is for slow clients, not for the server's
// own delay (a busy machine otherwise loses the page's stylesheets and scripts).
TEST_F(OneThreadTest, ARequestThatWaitedForAThreadIsStillAnswered) {
    const int slow = connect_from();
    ASSERT_GE(slow, 0);
    const std::string body = R"({"cmd": "count"})";
    const std::string head = "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port())
                             + "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: "
                             + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(slow, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    // The body a byte every 100 ms, within the read timeout: the thread stays with it
    // for about 1.6 s, longer than a head may take.
    std::thread trickle([&] {
        for (char c : body) {
            std::this_thread::sleep_for(100ms);
            if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1)
                break;
        }
    });
    std::this_thread::sleep_for(50ms);
    const int waiting = connect_from();
    ASSERT_GE(waiting, 0);
    const std::string request = count_request();
    ASSERT_EQ(::send(waiting, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    const std::string answer = answer_of(waiting);
    trickle.join();
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    EXPECT_NE(answer_of(slow).find("HTTP/1.1 200"), std::string::npos);
    ::close(waiting);
    ::close(slow);
}

// A crowd of new connections closes one whose thread has not looked at it yet. When its
// request shows the token it is answered and kept for the next call, not closed: a burst
// of connections without the token must not cost the page its kept connection.
TEST_F(OneThreadTest, AConnectionClosedToMakeRoomKeepsItsPlaceWithTheToken) {
    const int slow = connect_from();
    ASSERT_GE(slow, 0);
    const std::string body = R"({"cmd": "count"})";
    const std::string head = "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port())
                             + "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: "
                             + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(slow, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    // The body a byte every 50 ms: the one thread stays with it for about a second.
    std::thread trickle([&] {
        for (char c : body) {
            std::this_thread::sleep_for(50ms);
            if (::send(slow, &c, 1, MSG_NOSIGNAL) != 1)
                break;
        }
    });
    std::this_thread::sleep_for(50ms);
    const int kept = connect_from();
    ASSERT_GE(kept, 0);
    std::string first = count_request();
    first.erase(first.find("Connection: close\r\n"), 19);
    ASSERT_EQ(::send(kept, first.data(), first.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(first.size()));
    std::vector<int> crowd;
    for (int i = 0; i < 300; ++i) {
        const int other = connect_from();
        ASSERT_GE(other, 0);
        crowd.push_back(other);
    }
    trickle.join();
    EXPECT_NE(answer_of(slow).find("HTTP/1.1 200"), std::string::npos);
    EXPECT_NE(answer_of(kept, 2000).find("HTTP/1.1 200"), std::string::npos);
    const std::string second = count_request();
    ASSERT_EQ(::send(kept, second.data(), second.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(second.size()));
    EXPECT_NE(answer_of(kept).find("HTTP/1.1 200"), std::string::npos) << "the kept one was closed";
    for (const int other : crowd)
        ::close(other);
    ::close(kept);
    ::close(slow);
}

// The program's own limits: a client that connected, then waited its turn on a busy
// machine (or a browser's connection opened ahead of need) is answered when it sends.
class DefaultLimitsTest : public SlowClientsTest {
  protected:
    int read_timeout_ms() const override { return BrowserHostOptions{}.read_timeout_ms; }
    int head_timeout_ms() const override { return BrowserHostOptions{}.head_timeout_ms; }
};

TEST_F(DefaultLimitsTest, ARequestSentSecondsAfterItsConnectionIsAnswered) {
    const int fd = connect_from();
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(2500ms);
    const std::string request = count_request();
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    EXPECT_NE(answer_of(fd).find("HTTP/1.1 200"), std::string::npos);
    ::close(fd);
}

// A head is read up to its size: a client sending one header without end is cut off,
// not kept in memory until the head's deadline.
TEST_F(SlowClientsTest, AHeadPastItsSizeEndsTheConnection) {
    const int fd = connect_from();
    ASSERT_GE(fd, 0);
    const std::string head =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) + "\r\nX-Long: ";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    const std::string piece(64 * 1024, 'a');
    const std::size_t total = 64u << 20;
    std::size_t sent = 0;
    while (sent < total) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20000) <= 0)
            break;
        const ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
    EXPECT_LT(sent, total) << "the whole head was taken";
    auto answer = ipc(R"({"cmd": "count"})", bearer(token));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

// Connections that never show the token beside a large file of the page that its
// client reads slowly.
class FloodTest : public SlowClientsTest {
  protected:
    void more_assets() override {
        std::mt19937 random(7);
        large.resize(8u << 20);
        for (char& c : large)
            c = static_cast<char>(random());
        blobs.add("/assets/large.bin", large);
    }
    std::string large;
};

// More connections come than may wait without the token while a file of the page goes
// out: room is made from the idle ones, and the file arrives whole.
TEST_F(FloodTest, AnAnswerUnderWayIsNeverCutToMakeRoom) {
    const int fd = connect_from("127.0.0.1", 16 * 1024);
    ASSERT_GE(fd, 0);
    const std::string get = "GET /assets/large.bin HTTP/1.1\r\nHost: 127.0.0.1:"
                            + std::to_string(host->port()) + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    // The answer's head, and no more than a few bytes of the file.
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
        const std::string more = some_of(fd);
        ASSERT_FALSE(more.empty()) << got;
        got += more;
    }
    // The client goes on reading, slowly, while the others arrive: a reader that stops
    // for longer than the write timeout is cut whatever else happens.
    std::atomic<bool> flooded{false};
    std::atomic<std::size_t> read_so_far{got.size()};
    std::thread reader([&] {
        while (!flooded.load()) {
            for (int i = 0; i < 4; ++i)
                got += some_of(fd, 100);
            read_so_far = got.size();
            std::this_thread::sleep_for(100ms);
        }
        got += answer_of(fd);
    });
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const int other = connect_from();
        if (other < 0) {
            ADD_FAILURE() << "connection " << i << " failed";
            break;
        }
        idle.push_back(other);
    }
    EXPECT_TRUE(!idle.empty() && closed_by_server(idle.front(), 20000)) << "no room was made";
    EXPECT_LT(read_so_far.load(), large.size()) << "the file was no longer under way";
    flooded = true;
    reader.join();
    ::close(fd);
    for (int other : idle)
        ::close(other);
    const std::size_t body = got.find("\r\n\r\n") + 4;
    EXPECT_EQ(got.size() - body, large.size());
    EXPECT_TRUE(got.compare(body, std::string::npos, large) == 0) << "the file was cut";
}

// Pages that open event streams and drop them: streams have a share of their own, so
// the calls are answered whatever the streams do, and a stream's place is free again as
// soon as its client has gone.
TEST_F(SlowClientsTest, EventStreamsNeverKeepTheCallsOut) {
    const std::string get = "GET /events?t=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:"
                            + std::to_string(host->port()) + "\r\n\r\n";
    // A stream's fd once it has started; -1 when it was refused.
    auto open_stream = [&] {
        const int fd = connect_from();
        if (fd < 0
            || ::send(fd, get.data(), get.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(get.size()))
            return -1;
        std::string seen;
        while (seen.find(": connected") == std::string::npos) {
            const std::string more = some_of(fd);
            if (more.empty()) {
                ::close(fd);
                return -1;
            }
            seen += more;
        }
        return fd;
    };
    const std::size_t share = BrowserHostOptions{}.max_streams_per_address;
    std::vector<int> streams;
    for (int i = 0; i < 260; ++i) {
        if (const int fd = open_stream(); fd >= 0)
            streams.push_back(fd);
    }
    EXPECT_EQ(streams.size(), share);
    const std::string request = count_request();
    const int call = connect_from();
    ASSERT_GE(call, 0);
    ASSERT_EQ(::send(call, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    EXPECT_NE(answer_of(call).find(R"({"ok":true,"value":1})"), std::string::npos);
    ::close(call);

    // The clients go; each stream ends at once, well before the keep-alive it would
    // otherwise have failed to send 15 s later.
    for (int fd : streams) {
        ::shutdown(fd, SHUT_WR);
        EXPECT_TRUE(closed_by_server(fd, 10000));
        ::close(fd);
    }
    streams.clear();
    for (std::size_t i = 0; i < share; ++i) {
        const int fd = open_stream();
        EXPECT_GE(fd, 0) << i;
        streams.push_back(fd);
    }
    for (int fd : streams)
        ::close(fd);
}

}  // namespace
}  // namespace vesk::platform::http
