#include "platform/http/browser_host.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktop/xdg_folders.hpp"
#include "platform/http/access_checks.hpp"
#include "platform/http/event_stream.hpp"
#include "platform/http/kept_address.hpp"
#include "shell/system_services.hpp"
#include "test_support/host_rig.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::platform::http {
namespace {

using namespace std::chrono_literals;

using Blobs = shell::testing::AssetBlobs;

// One running browser host with a tiny command table.
class BrowserHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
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
    Blobs blobs;
    shell::AssetTable assets;
    // Before the rig: its command threads use them until it goes.
    std::mutex hold_mu;  // guards holding and let_go
    std::condition_variable hold_cv;
    bool holding = false, let_go = false;
    std::unique_ptr<shell::testing::HostRig<BrowserHost>> rig;
    BrowserHost* host = nullptr;
    std::unique_ptr<httplib::Client> client;
    std::string token;
    std::atomic<int> runs{0};
};

TEST_F(BrowserHostTest, CommandsNeedTheTokenAndOwnAddress) {
    const std::string body = R"({"cmd": "count", "args": {}})";
    const std::string origin = host->origin();
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::string wrong = std::string(token.size(), 'a');
    const Case cases[] = {
        {"no token", {}, 401},
        {"wrong token", bearer(wrong), 401},
        {"short token", bearer(token.substr(1)), 401},
        {"token in query only for events", {}, 401},
        {"foreign origin",
         {{"Authorization", "Bearer " + token}, {"Origin", "http://evil.example"}},
         403},
        {"null origin", {{"Authorization", "Bearer " + token}, {"Origin", "null"}}, 403},
        {"other port origin",
         {{"Authorization", "Bearer " + token}, {"Origin", "http://127.0.0.1:1"}},
         403},
        {"wrong host",
         {{"Authorization", "Bearer " + token},
          {"Host", "evil.example:" + std::to_string(host->port())}},
         403},
        {"localhost host",
         {{"Authorization", "Bearer " + token},
          {"Host", "localhost:" + std::to_string(host->port())}},
         403},
    };
    for (const Case& c : cases) {
        auto res = ipc(body, c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
    }
    // Only the event stream may carry the token in its address.
    auto query = client->Post("/ipc?t=" + token, body, "application/json");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->status, 401);
    EXPECT_EQ(runs.load(), 0);  // no command ran

    auto ok = ipc(body, {{"Authorization", "Bearer " + token}, {"Origin", origin}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, R"({"ok":true,"value":1})");
    auto refused = ipc(R"({"cmd": "refuse"})", bearer(token));
    EXPECT_EQ(refused->body, R"({"ok":false,"error":"Sample not found"})");
    auto missing = ipc(R"({"cmd": "Count", "args": {}})", bearer(token));
    EXPECT_EQ(missing->body, R"({"ok":false,"error":"Command Count not found"})");
    auto acl = ipc(R"({"cmd": "plugin:process|exit", "args": {}})", bearer(token));
    EXPECT_EQ(acl->body,
              R"({"ok":false,"error":"Command plugin:process|exit not allowed by ACL"})");
    auto version = ipc(R"({"cmd": "plugin:app|version"})", bearer(token));
    EXPECT_EQ(version->body, R"({"ok":true,"value":"1.0.6"})");
    EXPECT_EQ(ipc("not json", bearer(token))->status, 400);
}

TEST_F(BrowserHostTest, AssetsCarryThePolicyWithItsOwnOrigin) {
    auto page = client->Get("/some/route/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'self'; connect-src ipc: " + host->origin() +
                  "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' "
                  "data:; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors "
                  "'none'; script-src 'self' 'sha256-abc='");
    auto script = client->Get("/assets/a.js");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
    EXPECT_FALSE(script->has_header("Content-Security-Policy"));
    EXPECT_EQ(client->Get("/", {{"Host", "evil.example"}})->status, 403);
}

// A client that takes Brotli gets a file's stored stream once compressed, not a fresh
// compression of the body (slow) nor the stream compressed twice.
TEST_F(BrowserHostTest, StoredStreamsGoOutAsTheyAre) {
    client->set_decompress(false);
    auto script = client->Get("/assets/b.js", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->get_header_value_count("Content-Encoding"), 1u);
    EXPECT_EQ(script->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(script->body, std::string(blobs.data[2].begin(), blobs.data[2].end()));
    EXPECT_EQ(client->Get("/assets/a.js")->body, "1");
}

TEST_F(BrowserHostTest, TokenFileIsPrivateAndHoldsTheAddress) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / "token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(dir / "token");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, host->address());
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(line.starts_with("http://127.0.0.1:" + std::to_string(host->port()) + "/#t="));
}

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
            return received.find("event: done") == std::string::npos;
        });
    });
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s,
                                [&] { return received.find(": connected") != std::string::npos; }));
    }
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

TEST_F(BrowserHostTest, ScriptedDialogsAndRecordedDesktopCalls) {
    EXPECT_EQ(client->Post("/__test/dialog", R"(["/tmp/a"])", "application/json")->status, 401);
    ASSERT_EQ(client->Post("/__test/dialog", bearer(token), R"(["/tmp/a b"])", "application/json")
                  ->status,
              200);
    auto picked = ipc(
        R"({"cmd": "plugin:dialog|open", "args": {"options": {"directory": true, "title": "Add sample folders"}}})",
        bearer(token));
    EXPECT_EQ(picked->body, R"({"ok":true,"value":"/tmp/a b"})");
    auto cancelled = ipc(R"({"cmd": "plugin:dialog|open", "args": {}})", bearer(token));
    EXPECT_EQ(cancelled->body, R"({"ok":true,"value":null})");
    ipc(R"({"cmd": "plugin:drag|start_drag", "args": {"item": ["/x.wav"], "image": "/i.png"}})",
        bearer(token));
    auto url = ipc(R"({"cmd": "plugin:opener|open_url", "args": {"url": "file:///etc/passwd"}})",
                   bearer(token));
    EXPECT_NE(url->body.find("\"ok\":false"), std::string::npos);
    auto calls = client->Get("/__test/calls", bearer(token));
    ASSERT_EQ(calls->status, 200);
    auto list = nlohmann::json::parse(calls->body);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["title"], "Add sample folders");
    EXPECT_EQ(list[2]["call"], "start_drag");
    EXPECT_EQ(list[2]["paths"][0], "/x.wav");
    EXPECT_EQ(list[2]["icon"], "/i.png");
}

// A plain --serve run: no test routes, and the desktop answers as a browser tab can.
class PlainBrowserHostTest : public BrowserHostTest {
  protected:
    bool hooks() const override { return false; }
};

TEST_F(PlainBrowserHostTest, NoTestRoutesAndHonestDesktopAnswers) {
    EXPECT_EQ(client->Get("/__test/calls", bearer(token))->status, 404);
    EXPECT_EQ(
        client->Post("/__test/dialog", bearer(token), R"(["/tmp"])", "application/json")->status,
        404);
    auto features =
        nlohmann::json::parse(ipc(R"({"cmd": "plugin:app|host_features"})", bearer(token))->body);
    ASSERT_TRUE(features["ok"].get<bool>()) << features;
    EXPECT_EQ(features["value"]["nativeDialogs"], false);
    EXPECT_EQ(features["value"]["windowControls"], false);
    EXPECT_EQ(features["value"]["dragOut"], false);
    EXPECT_EQ(features["value"]["zoom"], false);
    EXPECT_TRUE(features["value"]["home"].is_string());
    // Nothing a browser cannot do answers success.
    for (const char* call : {
             R"({"cmd": "plugin:dialog|open", "args": {"options": {"directory": true}}})",
             R"({"cmd": "plugin:window|minimize", "args": {}})",
             R"({"cmd": "plugin:window|toggle_maximize", "args": {}})",
             R"({"cmd": "plugin:drag|start_drag", "args": {"item": ["/x.wav"], "image": "/i"}})",
         }) {
        auto answer = nlohmann::json::parse(ipc(call, bearer(token))->body);
        EXPECT_EQ(answer["ok"], false) << call;
        EXPECT_FALSE(answer["error"].get<std::string>().empty()) << call;
    }
}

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

TEST_F(DownloadTest, OffersOnlyPlainPathsOfFilesTheFilterLetsOut) {
    namespace fs = std::filesystem;
    const auto wav = lib / "kick \xc3\xa9 01.wav";
    auto write = [](const fs::path& p, const char* text) {
        std::ofstream out(p, std::ios::binary);
        out << text;
    };
    write(wav, "RIFF....WAVE");
    write(dir / "outside.wav", "RIFF");
    fs::create_symlink("/etc/passwd", lib / "passwd.wav");
    fs::create_symlink(dir / "outside.wav", lib / "outside.wav");
    fs::create_symlink(wav, lib / "linked.wav");  // stays inside: served
    fs::create_directory(lib / "folder.wav");
    ASSERT_EQ(::mkfifo((lib / "pipe.wav").c_str(), 0600), 0);
    auto body = [](const std::string& p) {
        return nlohmann::json({{"path", p}}).dump();
    };
    auto post = [&](const std::string& json) {
        return client->Post("/download", bearer(token), json, "application/json");
    };

    EXPECT_EQ(client->Post("/download", body(wav), "application/json")->status, 401);
    auto got = post(body(wav));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "RIFF....WAVE");
    EXPECT_EQ(got->get_header_value("Content-Type"), "audio/wav");
    // (the client decodes the percent escapes of header values)
    EXPECT_EQ(got->get_header_value("Content-Disposition"),
              "attachment; filename=\"kick __ 01.wav\"; filename*=UTF-8''kick \xc3\xa9 01.wav");
    auto linked = post(body(lib / "linked.wav"));
    EXPECT_EQ(linked->status, 200);
    EXPECT_EQ(linked->body, "RIFF....WAVE");
    {
        std::lock_guard lock(asked_mu);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), std::make_pair((lib / "linked.wav").string(),
                                               (real_lib / wav.filename()).string()));
    }

    const std::string l = lib.string();
    struct Case {
        const char* what;
        std::string json;
        int status;
    };
    const Case cases[] = {
        // The extension check must not read past a NUL that open() stops at.
        {"NUL before an audio name", R"({"path": "/etc/passwd\u0000.wav"})", 400},
        {"not audio", body("/etc/passwd"), 400},
        {"relative", R"({"path": "a.wav"})", 400},
        {"climbs out", body(l + "/../outside.wav"), 400},
        {"dot part", body(l + "/./kick.wav"), 400},
        {"doubled separator", body(l + "//linked.wav"), 400},
        {"no path", R"({"file": "/x.wav"})", 400},
        {"link to a system file", body(l + "/passwd.wav"), 403},
        {"link out of the folder", body(l + "/outside.wav"), 403},
        {"audio name outside", body((dir / "outside.wav").string()), 403},
        {"missing", body(l + "/none.wav"), 404},
        {"folder", body(l + "/folder.wav"), 404},
        {"pipe", body(l + "/pipe.wav"), 404},
    };
    for (const Case& c : cases) {
        auto answer = post(c.json);
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(answer->status, c.status) << c.what;
        EXPECT_EQ(answer->body.find("root:"), std::string::npos) << c.what;
    }
}

// Connections that send half a request and wait: each costs a thread of its own, so the
// page's calls still get through while hundreds of them stay open.
class SlowClientsTest : public BrowserHostTest {
  protected:
    int read_timeout_ms() const override { return read_timeout; }
    int head_timeout_ms() const override { return read_timeout; }
    int read_timeout = 60000;
};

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
        std::unique_lock lock(hold_mu);
        ASSERT_TRUE(hold_cv.wait_for(lock, 20s, [this] { return holding; }));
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

// One thread for every connection, held by a client that sends its body slowly.
class OneThreadTest : public SlowClientsTest {
  protected:
    void SetUp() override {
        read_timeout = 200;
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
    // for about 1.6 s.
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

// Without the token nothing but the page's files is answered, and the refusal comes from
// the head alone: a client that announces a body of 15 MiB gets its answer without
// sending a byte of it, and the connection ends there.
TEST_F(SlowClientsTest, RequestsWithoutTheTokenAreRefusedFromTheirHead) {
    const std::string own = "Host: 127.0.0.1:" + std::to_string(host->port()) + "\r\n";
    const std::string large = "Content-Length: 15728640\r\n\r\n";
    const std::string wrong = "Authorization: Bearer " + std::string(token.size(), 'a') + "\r\n";
    struct Case {
        const char* what;
        std::string head;
        const char* status;
    };
    const Case cases[] = {
        {"a call", "POST /ipc HTTP/1.1\r\n" + own + large, "401"},
        {"a wrong token", "POST /ipc HTTP/1.1\r\n" + own + wrong + large, "401"},
        {"a download", "POST /download HTTP/1.1\r\n" + own + large, "401"},
        {"a scripted answer", "POST /__test/dialog HTTP/1.1\r\n" + own + large, "401"},
        {"a post to a file", "POST /assets/a.js HTTP/1.1\r\n" + own + large, "401"},
        {"another method", "PUT /ipc HTTP/1.1\r\n" + own + large, "401"},
        {"a chunked body", "POST /ipc HTTP/1.1\r\n" + own + "Transfer-Encoding: chunked\r\n\r\n",
         "401"},
        {"a call asking to send its body",
         "POST /ipc HTTP/1.1\r\n" + own + "Expect: 100-continue\r\n" + large, "401"},
        {"the token from a foreign page",
         "POST /ipc HTTP/1.1\r\n" + own + "Authorization: Bearer " + token
             + "\r\nOrigin: http://evil.example\r\n" + large,
         "403"},
        {"an event stream", "GET /events HTTP/1.1\r\n" + own + "\r\n", "401"},
    };
    for (const Case& c : cases) {
        const int fd = connect_from();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.head.data(), c.head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.head.size()));
        const std::string answer = answer_of(fd);  // until the server closes
        ::close(fd);
        ASSERT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status)) << c.what << answer;
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what << answer;
    }
    // A body sent whole behind its head is not read as a request; its client still gets
    // the answer rather than a reset.
    const int fd = connect_from();
    ASSERT_GE(fd, 0);
    const std::string body(64 * 1024, 'x');
    const std::string whole = "POST /ipc HTTP/1.1\r\n" + own + "Content-Length: "
                              + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(::send(fd, whole.data(), whole.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(whole.size()));
    const std::string answer = answer_of(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
    EXPECT_NE(answer.find(R"({"ok":false,"error":"A token is required"})"), std::string::npos);
    EXPECT_EQ(answer.find("HTTP/1.1 400"), std::string::npos) << answer;
    EXPECT_EQ(runs.load(), 0);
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
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const int other = connect_from();
        ASSERT_GE(other, 0);
        idle.push_back(other);
    }
    EXPECT_TRUE(closed_by_server(idle.front(), 20000)) << "no room was made";
    got += answer_of(fd);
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

// The address outlives a restart of the host, so a bookmark and what the browser keeps
// for it stay valid: the same port and token; another port only when the kept one is
// taken, the token renewed only when asked.
TEST(BrowserHostAddress, KeptFromOneStartToTheNext) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    Blobs blobs;
    blobs.add("/index.html", "<!doctype html>");
    const shell::AssetTable assets(blobs.entries, shell::ScriptHashes{});
    const fs::path kept = dir / "config" / "local.brimloft.rururazer" / "browser-address";
    struct Start {
        std::string address;
        std::uint16_t port = 0;
        std::optional<std::uint16_t> displaced;
    };
    auto start = [&](BrowserHostOptions options) {
        shell::testing::HostRig<BrowserHost> rig(std::vector<shell::CommandEntry>{}, assets, false);
        options.kept_address = kept;
        auto started = rig.host.start(options);
        EXPECT_TRUE(started) << started.error().message;
        return Start{rig.host.address(), rig.host.port(), rig.host.displaced_port()};
    };
    auto token_of = [](const std::string& address) {
        return address.substr(address.find("#t="));
    };
    auto kept_text = [&] {
        std::ifstream in(kept);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    const Start first = start({});
    EXPECT_EQ(kept_text(), first.address + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Start again = start({});
    EXPECT_EQ(again.address, first.address);
    EXPECT_FALSE(again.displaced);

    // Another program holds the port: any free one, said, and kept for the next start.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(first.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    const Start moved = start({});
    ::close(other);
    EXPECT_NE(moved.port, first.port);
    EXPECT_EQ(moved.displaced, first.port);
    EXPECT_EQ(token_of(moved.address), token_of(first.address));
    EXPECT_EQ(start({}).address, moved.address);

    BrowserHostOptions renew;
    renew.new_token = true;
    const Start renewed = start(renew);
    EXPECT_EQ(renewed.port, moved.port);
    EXPECT_NE(token_of(renewed.address), token_of(first.address));
    EXPECT_EQ(kept_text(), renewed.address + "\n");

    BrowserHostOptions free_port;
    free_port.port = 0;
    EXPECT_EQ(token_of(start(free_port).address), token_of(renewed.address));

    // A kept file that others may read holds no secret any more: a new token.
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    const Start exposed = start({});
    EXPECT_NE(token_of(exposed.address), token_of(renewed.address));
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BrowserHostAddress, OnlyTheHostsOwnFormIsRead) {
    const std::string token(64, 'a');
    struct Case {
        std::string line;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/#t=" + token, 8080},
        {"http://127.0.0.1:65535/#t=" + token, 65535},
        {"http://127.0.0.1:0/#t=" + token, std::nullopt},
        {"http://127.0.0.1:65536/#t=" + token, std::nullopt},
        {"http://127.0.0.1:/#t=" + token, std::nullopt},
        {"http://localhost:8080/#t=" + token, std::nullopt},
        {"http://127.0.0.1:8080/#t=" + token.substr(1), std::nullopt},
        {"http://127.0.0.1:8080/#t=" + std::string(64, 'A'), std::nullopt},
        {"http://127.0.0.1:8080/#t=" + token + "x", std::nullopt},
        {"http://127.0.0.1:8080#t=" + token, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_address(c.line);
        EXPECT_EQ(parsed ? std::optional<std::uint16_t>(parsed->port) : std::nullopt, c.port)
            << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->token, token);
        }
    }
}

// A private line takes the place of whatever had its name, and is never written into
// it: another user's file, one others may read, a link or a second name of a file of
// theirs.
TEST(PrivateLine, ReplacesWhatHadItsName) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path theirs = dir / "theirs";
    auto write = [](const fs::path& p, const char* text) {
        std::ofstream out(p);
        out << text;
    };
    auto read = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* what;
        void (*make)(const fs::path& at, const fs::path& theirs);
    };
    const Case cases[] = {
        {"a file others may read",
         [](const fs::path& at, const fs::path&) {
             std::ofstream(at) << "old\n";
             ::chmod(at.c_str(), 0644);
             (void)!::chown(at.c_str(), 65534, 65534);  // another user's, where we may
         }},
        {"a link to their file",
         [](const fs::path& at, const fs::path& t) {
             fs::create_symlink(t, at);
         }},
        {"a second name of their file",
         [](const fs::path& at, const fs::path& t) {
             fs::create_hard_link(t, at);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        write(theirs, "theirs\n");
        const fs::path at = dir / ("token-" + std::to_string(n++));
        c.make(at, theirs);
        struct stat before {};
        ASSERT_EQ(::lstat(at.c_str(), &before), 0) << c.what;
        ASSERT_TRUE(write_private_line(at, "http://127.0.0.1:1/#t=x")) << c.what;
        struct stat after {};
        ASSERT_EQ(::lstat(at.c_str(), &after), 0) << c.what;
        EXPECT_TRUE(S_ISREG(after.st_mode)) << c.what;
        EXPECT_EQ(after.st_mode & 07777, 0600u) << c.what;
        EXPECT_EQ(after.st_uid, ::geteuid()) << c.what;
        EXPECT_NE(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(read(at), "http://127.0.0.1:1/#t=x\n") << c.what;
        EXPECT_EQ(read(theirs), "theirs\n") << c.what;
    }
    // No temporary file is left beside them.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 4u);
}

TEST(SseMessage, LinesAndNames) {
    EXPECT_EQ(sse_message("a", "1"), "event: a\ndata: 1\n\n");
    EXPECT_EQ(sse_message("a", "[1,\n2]"), "event: a\ndata: [1,\ndata: 2]\n\n");
    EXPECT_EQ(sse_message("a", "x\r\ny\rz"), "event: a\ndata: x\ndata: y\ndata: z\n\n");
    EXPECT_EQ(sse_message("a\r", "1"), "");
    EXPECT_TRUE(token_matches("abc", "abc"));
    EXPECT_FALSE(token_matches("abc", "abd"));
    EXPECT_FALSE(token_matches("abc", "ab"));
    EXPECT_FALSE(token_matches("", ""));
}

}  // namespace
}  // namespace vesk::platform::http
