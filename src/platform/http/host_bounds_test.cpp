// Requests of shapes a plain client never sends, against a running browser host: many
// byte ranges, bodies without a length or past the limit, crowds of kept connections.
// Each must leave the host answering within its bounds.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/http/browser_host.hpp"
#include "test_support/host_rig.hpp"

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;

class HostBoundsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        blobs.add("/index.html",
                  "<!doctype html><script type=module src=/assets/main.js></script>");
        for (int i = 0; i < 300; ++i)
            script += "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
        blobs.add("/assets/main.js", script);
        large = std::string(4u << 20, 'x') + "end";
        blobs.add("/assets/large.js", large);
        assets = shell::AssetTable(blobs.entries, shell::ScriptHashes{});
        std::vector<shell::CommandEntry> own;
        own.push_back({"count", [this](shell::CommandContext&) -> base::Result<std::string> {
                           return std::to_string(++runs);
                       }});
        rig = std::make_unique<shell::testing::HostRig<BrowserHost>>(std::move(own), assets, false);
        BrowserHostOptions options;
        options.port = 0;
        options.max_per_address = max_per_address;
        ASSERT_TRUE(rig->host.start(options));
        host_field = "Host: 127.0.0.1:" + std::to_string(rig->host.port()) + "\r\n";
    }

    int open_connection() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(rig->host.port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    static bool send_all(int fd, const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // What the server sends until it closes the connection, or until one whole answer
    // (its head and Content-Length bytes) has come when `one_answer`.
    static std::string answer_of(int fd, bool one_answer = false) {
        std::string out;
        while (true) {
            if (one_answer) {
                const std::size_t end = out.find("\r\n\r\n");
                const std::size_t field = out.find("Content-Length: ");
                if (end != std::string::npos && field != std::string::npos && field < end
                    && out.size() >= end + 4 + std::stoull(out.substr(field + 16)))
                    return out;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return out;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    static std::string status_of(const std::string& answer) {
        return answer.size() > 12 ? answer.substr(9, 3) : std::string();
    }

    static std::string body_of(const std::string& answer) {
        const std::size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : answer.substr(end + 4);
    }

    std::string call(const std::string& framing, const std::string& body) const {
        return "POST /ipc HTTP/1.1\r\n" + host_field + "Authorization: Bearer " + rig->host.token()
               + "\r\nContent-Type: application/json\r\n" + framing + "\r\n" + body;
    }

    std::size_t max_per_address = 256;
    shell::testing::AssetBlobs blobs;
    shell::AssetTable assets;
    std::string script, large, host_field;
    std::atomic<int> runs{0};
    std::unique_ptr<shell::testing::HostRig<BrowserHost>> rig;
};

// The page's files answer one range at most, from the file as it is: never an answer
// larger than the file, whatever the head asks for.
TEST_F(HostBoundsTest, APageFileAnswersOneRangeAtMost) {
    std::string many = "bytes=0-";
    for (int i = 0; i < 2'500; ++i)
        many += ",0-";
    const std::string size = std::to_string(script.size());
    struct Case {
        std::string range;
        const char* status;
        std::string body;
        std::string content_range;
    } const cases[] = {
        {many, "200", script, ""},
        {"bytes=0-9,20-29", "200", script, ""},
        {"bytes=0-9", "206", script.substr(0, 10), "bytes 0-9/" + size},
        {"bytes=-5", "206", script.substr(script.size() - 5),
         "bytes " + std::to_string(script.size() - 5) + "-" + std::to_string(script.size() - 1)
             + "/" + size},
        {"bytes=10-", "206", script.substr(10),
         "bytes 10-" + std::to_string(script.size() - 1) + "/" + size},
        {"bytes=" + size + "-", "416", "", "bytes */" + size},
        {"bytes=99999999999999999999-", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.substr(0, 40));
        const int fd = open_connection();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, "GET /assets/main.js HTTP/1.1\r\n" + host_field
                                     + "Accept-Encoding: gzip\r\nRange: " + c.range
                                     + "\r\nConnection: close\r\n\r\n"));
        const std::string answer = answer_of(fd);
        ::close(fd);
        // A range past what a number holds is malformed or ends the connection; the host
        // goes on either way.
        if (c.status == nullptr)
            continue;
        EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 300);
        EXPECT_EQ(body_of(answer).size(), c.body.size());
        EXPECT_TRUE(body_of(answer) == c.body);
        if (!c.content_range.empty()) {
            EXPECT_NE(answer.find("Content-Range: " + c.content_range + "\r\n"), std::string::npos);
        }
        EXPECT_EQ(answer.find("Content-Encoding"), std::string::npos);
    }
    httplib::Client client("127.0.0.1", rig->host.port());
    auto after = client.Get("/assets/main.js");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, script);
}

// The resident memory of this process (the host runs in it), in bytes.
std::size_t resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib * 1024;
}

// Readers of one large file that do not read hold it once between them, not a copy
// each: a crowd of them costs about the file, not the crowd times the file. What a
// crowd of connections costs whatever they read (their threads, and far more of that
// under a sanitizer) is measured on a small file and allowed for.
TEST_F(HostBoundsTest, ReadersOfOneFileShareItsBody) {
    httplib::Client client("127.0.0.1", rig->host.port());
    auto first = client.Get("/assets/large.js");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->body == large);
    constexpr int kReaders = 48;
    // The growth while a crowd that reads nothing waits on `path`.
    const auto crowd_growth = [&](const std::string& path) -> std::size_t {
        const std::size_t before = resident_bytes();
        std::vector<int> readers;
        for (int i = 0; i < kReaders; ++i) {
            const int fd = open_connection();
            EXPECT_GE(fd, 0);
            if (fd < 0)
                break;
            readers.push_back(fd);
            EXPECT_TRUE(send_all(fd, "GET " + path + " HTTP/1.1\r\n" + host_field + "\r\n"));
        }
        // Every answer has begun once its first bytes came.
        for (const int fd : readers) {
            pollfd p{fd, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 20000), 1);
        }
        const std::size_t after = resident_bytes();
        for (const int fd : readers)
            ::close(fd);
        return after - std::min(after, before);
    };
    const std::size_t connections = crowd_growth("/assets/main.js");
    const std::size_t readers = crowd_growth("/assets/large.js");
    EXPECT_LT(readers, connections + 8 * large.size()) << "connections alone: " << connections;
}

// A client that takes gzip but not Brotli gets the file as it is: compressing it
// afresh for every request would cost processor time for any local process to spend.
TEST_F(HostBoundsTest, PageFilesAreNeverCompressedAfresh) {
    struct Case {
        const char* path;
        const char* accepts;
        const char* encoding;
    } const cases[] = {
        {"/assets/main.js", "gzip, deflate", nullptr},
        {"/", "gzip, deflate, br", nullptr},  // a page: fresh nonces, so never stored
        {"/assets/main.js", "gzip, br", "br"},
    };
    httplib::Client client("127.0.0.1", rig->host.port());
    client.set_decompress(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.accepts);
        auto answer = client.Get(c.path, {{"Accept-Encoding", c.accepts}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Encoding"), c.encoding ? c.encoding : "");
        if (c.encoding == nullptr && std::string(c.path) != "/") {
            EXPECT_EQ(answer->body, script);
        }
    }
}

// A body is counted as it comes, whatever its framing: past the limit it is refused
// and never read whole, and a body without any length is refused at once.
TEST_F(HostBoundsTest, BodiesOfEveryFramingKeepTheLimit) {
    const std::size_t limit = 16u << 20;
    const std::string chunk(64 * 1024, ' ');
    std::string hex;
    {
        char text[16];
        std::snprintf(text, sizeof text, "%zx", chunk.size());
        hex = text;
    }
    auto chunked = [&](std::size_t total, const std::string& last) {
        std::string out;
        for (std::size_t sent = 0; sent < total; sent += chunk.size())
            out += hex + "\r\n" + chunk + "\r\n";
        return out + last + "0\r\n\r\n";
    };
    const std::string small =
        "1c\r\n" + std::string(R"({"cmd": "count", "args": {}})") + "\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* status;
        int runs_after;
    } const cases[] = {
        {"chunked, small", call("Transfer-Encoding: chunked\r\n", small), "200", 1},
        {"chunked, past the limit",
         call("Transfer-Encoding: chunked\r\n", chunked(limit + 256 * 1024, "")), "413", 1},
        {"no length at all", call("", R"({"cmd": "count"})"), "411", 1},
        {"a length past the limit", call("Content-Length: 1000000000000\r\n", "{"), "413", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = open_connection();
        ASSERT_GE(fd, 0);
        // Sent beside the reading: the host answers before it has read everything.
        std::thread sender([fd, &c] { (void)send_all(fd, c.request); });
        const std::string answer = answer_of(fd, std::string(c.status) == "200");
        sender.join();
        ::close(fd);
        EXPECT_EQ(status_of(answer), c.status) << answer.substr(0, 300);
        EXPECT_EQ(runs.load(), c.runs_after);
    }
}

class KeptConnectionsTest : public HostBoundsTest {
  protected:
    void SetUp() override {
        max_per_address = 8;
        HostBoundsTest::SetUp();
    }
};

// A client keeps every connection it made calls on open, far more than its address's
// share: the oldest idle ones give way, so every new call finds a place.
TEST_F(KeptConnectionsTest, IdleKeptConnectionsGiveWayToNewCalls) {
    const std::string kept = call("Content-Length: 16\r\n", R"({"cmd": "count"})");
    std::vector<int> open;
    int answered = 0;
    for (int i = 0; i < 30; ++i) {
        const int fd = open_connection();
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, kept));
        answered += answer_of(fd, true).find(R"({"ok":true)") != std::string::npos ? 1 : 0;
        open.push_back(fd);
    }
    EXPECT_EQ(answered, 30);
    EXPECT_EQ(runs.load(), 30);
    // The newest kept one still takes calls; the oldest was closed.
    ASSERT_TRUE(send_all(open.back(), kept));
    EXPECT_NE(answer_of(open.back(), true).find(R"({"ok":true)"), std::string::npos);
    EXPECT_EQ(answer_of(open.front()), "");
    for (int fd : open)
        ::close(fd);
}

}  // namespace
}  // namespace vesk::platform::http
