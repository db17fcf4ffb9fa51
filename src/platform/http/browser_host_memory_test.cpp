// What callers can make the host hold: bodies in flight are read only into shares of
// the calls' memory taken before them, so large ones beyond what is left are refused
// unread while the page's small calls still pass; a body of a type the host does not
// read is refused with a sentence whatever its size; and a stream that reads slowly is
// dropped once the events waiting for it hold their most, while the others get every
// event.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/browser_host_fixture.hpp"
#include "platform/http/event_stream.hpp"
#include "shell/call.hpp"
#include "shell/frame_texts.hpp"

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;

bool send_all(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Waits (a minute at most, for a failing test) until `done` holds.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 6000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Bodies that take long to come: the shares they took stay held until they have.
class BodyMemoryTest : public SlowClientsTest {
  protected:
    // The head of a call whose body will hold `length` bytes, with the token.
    std::string head_of(std::size_t length, const std::string& type = "application/json") const {
        return "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port())
               + "\r\nAuthorization: Bearer " + token + "\r\nContent-Type: " + type
               + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }
};

TEST_F(BodyMemoryTest, LargeBodiesInFlightShareThePoolAndSmallCallsPassThem) {
    const std::size_t body = 16u << 20;
    const std::size_t left = shell::call_memory_left();
    // A body of the largest size takes its length and the most its values may cost.
    const std::size_t share = body + shell::kCallValuesMost;
    const std::size_t fits = left / share;
    ASSERT_GE(fits, 2u);
    const std::string start = R"({"cmd": "count")";
    std::vector<int> sending;
    for (std::size_t i = 0; i < fits; ++i) {
        const int fd = connect_from();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, head_of(body) + start));
        sending.push_back(fd);
    }
    ASSERT_TRUE(eventually([&] { return shell::call_memory_left() <= left - fits * share; }));

    // One more is answered at once, before a byte of its body is read.
    const int refused = connect_from();
    ASSERT_TRUE(send_all(refused, head_of(body)));
    const std::string answer = answer_of(refused);
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer.substr(0, 300);
    EXPECT_NE(answer.find(std::string(shell::kCallsBusy)), std::string::npos);
    ::close(refused);

    // The page's small calls pass while the large ones hold the pool.
    for (int i = 0; i < 3; ++i) {
        auto small = ipc(R"({"cmd": "count"})", bearer(token));
        ASSERT_TRUE(small);
        EXPECT_EQ(small->status, 200);
        EXPECT_NE(small->body.find(R"("ok":true)"), std::string::npos) << small->body;
    }

    // A body that comes whole is answered; the ones given up give their shares back.
    ASSERT_TRUE(send_all(sending[0], "}" + std::string(body - start.size() - 1, ' ')));
    EXPECT_NE(answer_of(sending[0]).find(R"("ok":true)"), std::string::npos);
    for (const int fd : sending)
        ::close(fd);
    EXPECT_TRUE(eventually([&] { return shell::call_memory_left() == left; }));

    // And a large call fits again. Reading and parsing it can take seconds on a busy
    // machine or under a sanitizer, longer than the client's default wait.
    client->set_read_timeout(60, 0);
    auto large = ipc(start + "}" + std::string(body - start.size() - 1, ' '), bearer(token));
    ASSERT_TRUE(large);
    EXPECT_NE(large->body.find(R"("ok":true)"), std::string::npos) << large->body.substr(0, 300);
}

TEST_F(BodyMemoryTest, ABodyOfATypeNotReadIsRefusedWithASentenceWhateverItsSize) {
    const std::string sentence = R"("error":"Send the call as application/json")";
    for (const char* type : {"application/x-www-form-urlencoded", "multipart/form-data; b=x"}) {
        SCOPED_TRACE(type);
        // As curl --data-binary sends a call: past the HTTP library's form limit.
        auto form = client->Post("/ipc", bearer(token), std::string(12'000, 'a'), type);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->status, 415);
        EXPECT_NE(form->body.find(sentence), std::string::npos) << form->body;
        // A body larger than any call is refused from its head.
        const int fd = connect_from();
        ASSERT_TRUE(send_all(fd, head_of(100u << 20, type)));
        const std::string answer = answer_of(fd);
        EXPECT_NE(answer.find("415"), std::string::npos) << answer.substr(0, 200);
        EXPECT_NE(answer.find(sentence), std::string::npos);
        ::close(fd);
    }
    // What it reads: JSON, plain text (as a browser's fetch sends a string) or no type.
    for (const char* type : {"application/json; charset=utf-8", "text/plain;charset=UTF-8"}) {
        auto call = client->Post("/ipc", bearer(token), R"({"cmd": "count"})", type);
        ASSERT_TRUE(call);
        EXPECT_EQ(call->status, 200) << type;
    }
}

TEST_F(BrowserHostTest, AStreamThatReadsSlowlyIsDroppedNotGrown) {
    // A stream that reads all, and one whose client reads nothing after the greeting.
    std::mutex mu;
    std::condition_variable cv;
    std::string received;
    httplib::Client fast("127.0.0.1", host->port());
    fast.set_read_timeout(30, 0);
    std::thread reader([&] {
        fast.Get("/events?t=" + token, [&](const char* data, std::size_t n) {
            std::lock_guard lock(mu);
            const std::size_t from = received.size() > 16 ? received.size() - 16 : 0;
            received.append(data, n);
            cv.notify_all();
            return received.find("event: done", from) == std::string::npos;
        });
    });
    const int slow = connect_from("127.0.0.1", 4096);
    EXPECT_TRUE(send_all(slow, "GET /events?t=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:"
                                   + std::to_string(host->port()) + "\r\n\r\n"));
    // The answer's head and the greeting may come in pieces.
    std::string greeted;
    while (greeted.find(": connected") == std::string::npos) {
        const std::string more = some_of(slow);
        if (more.empty())
            break;
        greeted += more;
    }
    EXPECT_NE(greeted.find(": connected"), std::string::npos);
    // Waits until the reading stream has `bytes` (the chunk framing aside, which the
    // client takes off).
    const auto has = [&](std::size_t bytes) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 30s, [&] { return received.size() >= bytes; });
    };
    const std::string greeting = ": connected\n\n";
    EXPECT_TRUE(has(greeting.size()));

    // Half as much again as a stream may have waiting, in events of 1 MiB, each sent
    // once the reading stream has the one before (so only the slow one falls behind).
    const std::string payload = '"' + std::string(1u << 20, 'x') + '"';
    const std::string message = "event: big\ndata: " + payload + "\n\n";
    const std::size_t events = kMaxQueuedBytes * 3 / 2 / payload.size();
    for (std::size_t i = 0; i < events; ++i) {
        host->emit("big", payload);
        if (!has(greeting.size() + (i + 1) * message.size())) {
            ADD_FAILURE() << "the reading stream did not get event " << i;
            break;
        }
    }
    host->emit("done", "");
    reader.join();
    std::size_t whole = 0;
    for (std::size_t at = 0; (at = received.find(message, at)) != std::string::npos;
         at += message.size())
        ++whole;
    EXPECT_EQ(whole, events);
    // The slow one got what it could take before it fell too far behind, then its end.
    const std::string slow_got = answer_of(slow, 30000);
    EXPECT_LT(slow_got.size(), events * message.size());
    EXPECT_EQ(slow_got.find("event: done"), std::string::npos);
    ::close(slow);
}

}  // namespace
}  // namespace vesk::platform::http
