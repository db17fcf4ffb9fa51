// The event stream: events arrive whole and framed, names that would break the framing
// are refused.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/http/browser_host_fixture.hpp"
#include "platform/http/event_stream.hpp"

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;

// Listens to the event stream on a second thread while the test emits events, then checks the
// exact bytes that arrived. The reader appends to a shared string under a mutex and signals each
// chunk, and the test emits only once the greeting has come. Joining the reader ends the sharing,
// so the later checks need no lock. A second test checks the framing function by itself.
TEST_F(BrowserHostTest, EventsArriveIntactOnTheStream) {
    EXPECT_EQ(client->Get("/events")->status, 401);
    EXPECT_EQ(client->Get("/events?t=" + std::string(token.size(), '0'))->status, 401);

    std::mutex mu;
    std::condition_variable cv;
    std::string received;
    httplib::Client stream("127.0.0.1", host->port());
    stream.set_read_timeout(10, 0);
    std::thread reader([&] {
        stream.Get("/events?t=" + token, [&](const char* data, std::size_t n) {
            std::lock_guard lock(mu);
            received.append(data, n);
            cv.notify_all();
            // Returning false makes the client drop the stream, which ends Get and lets the join
            // below finish.
            return received.find("event: done") == std::string::npos;
        });
    });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s,
                                [&] { return received.find(": connected") != std::string::npos; }));
    }
    // In a raw string \n stays a backslash and a letter, so this payload holds no real line break
    // and must arrive as one data line.
    const std::string hostile = R"({"text":"</script>\u2028'\"`${x}`\\ \n"})";
    host->emit("take-notice", hostile);
    host->emit("bad name\nevent: x", "1");  // refused: it would break the framing
    host->emit("done", "");
    reader.join();
    EXPECT_NE(received.find("event: take-notice\ndata: " + hostile + "\n\n"), std::string::npos)
        << received;
    EXPECT_EQ(received.find("bad name"), std::string::npos);
    EXPECT_NE(received.find("event: done\ndata: null\n\n"), std::string::npos);
}

TEST(SseMessage, LinesAndNames) {
    EXPECT_EQ(sse_message("a", "1"), "event: a\ndata: 1\n\n");
    EXPECT_EQ(sse_message("a", "[1,\n2]"), "event: a\ndata: [1,\ndata: 2]\n\n");
    // CRLF counts as one break and a lone CR as another, giving three data lines.
    EXPECT_EQ(sse_message("a", "x\r\ny\rz"), "event: a\ndata: x\ndata: y\ndata: z\n\n");
    EXPECT_EQ(sse_message("a\r", "1"), "");
}

}  // namespace
}  // namespace vesk::platform::http
