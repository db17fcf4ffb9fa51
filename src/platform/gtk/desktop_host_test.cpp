#include "platform/gtk/desktop_host.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <brotli/encode.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/framework_commands.hpp"
#include "shell/runtime.hpp"
#include "test_support/temp_dir.hpp"

extern char** environ;

namespace vesk::platform::gtk {
namespace {

// A private X server for the test when none is there; stopped by its pid.
class Xvfb {
public:
    Xvfb() {
        if (getenv("DISPLAY") && *getenv("DISPLAY")) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = 0;
};

struct Blobs {
    std::deque<std::vector<unsigned char>> data;
    std::deque<std::string> keys;
    std::vector<shell::AssetEntry> entries;
    void add(std::string key, const std::string& text) {
        std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
        std::size_t size = out.size();
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
        out.resize(size);
        data.push_back(std::move(out));
        keys.push_back(std::move(key));
        entries.push_back(shell::AssetEntry{keys.back(), data.back(), text.size()});
    }
};

// The page: an inline script the policy must block, and a script file that calls
// commands through the message handler and reports events back.
const char* kPage =
    "<!doctype html><html><head><title>t</title><script>window.inlineRan = 1;</script>"
    "<script src=\"/t.js\"></script></head><body style=\"background:#123\">test page</body></html>";
const char* kScript = R"JS(
const post = (cmd, args) => window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({cmd, args}));
window.__vesk = { emit(n, p) { post("report", {name: n, payload: p}); } };
// Replies come as JSON text, as the page's host module expects.
post("echo", {}).then(
  (r) => post("echoed", {reply: JSON.parse(r), inline: typeof window.inlineRan, width: innerWidth, height: innerHeight}),
  (e) => post("echoed", {error: String(e)}));
post("refuse", {}).catch((e) => post("refused", {error: e.message}));
)JS";

// Quotes, backslashes, a script end tag, line separators and a break-out attempt.
const std::string kHostile =
    R"({"text":"</script><script>alert(1)</script>'); alert(\"x\"); ('\\\u2028\u2029\n`${1}`","n":[1.5,null]})";

TEST(DesktopHost, WindowPageCommandsAndEvents) {
    Xvfb xvfb;
    test::TempDir dir;
    Blobs blobs;
    blobs.add("/index.html", kPage);
    blobs.add("/t.js", kScript);
    shell::AssetTable assets(blobs.entries, {});

    std::mutex mu;
    std::map<std::string, std::string> seen;  // command -> its args as JSON text
    std::vector<shell::CommandEntry> own;
    auto keep = [&](const char* name) {
        own.push_back({name, [&, name = std::string(name)](shell::CommandContext& ctx) -> base::Result<std::string> {
                           nlohmann::json args = nlohmann::json::object();
                           for (const char* key : {"reply", "inline", "width", "height", "error", "name", "payload"}) {
                               if (const json::Value* v = ctx.optional_value(key)) args[key] = *v;
                           }
                           std::lock_guard lock(mu);
                           seen[name] = args.dump();
                           return std::string("null");
                       }});
    };
    keep("echoed");
    keep("report");
    keep("refused");
    own.push_back({"echo", [](shell::CommandContext&) -> base::Result<std::string> { return kHostile; }});
    own.push_back({"refuse", [](shell::CommandContext&) -> base::Result<std::string> {
                       return base::fail("There's already a file named \u201cx\u201d there.");
                   }});

    auto states = std::make_shared<shell::StateRegistry>();
    shell::CommandRuntime runtime(shell::RuntimeSizes{8, 8});
    DesktopHost host(assets, shell::embedded_config());
    shell::Dispatcher own_dispatcher(shell::CommandTable(std::move(own)), states, runtime.runtime(), &host);
    shell::Dispatcher framework(shell::framework_command_table(), states, runtime.runtime(), &host);
    shell::CallRouter router(own_dispatcher, framework);
    host.set_router([&](shell::Call call) { router.route(std::move(call)); });
    int close_asks = 0;  // main thread only
    host.set_close_handler([&] { return ++close_asks == 1; });

    char arg0[] = "desktop_host_test";
    char* argv[] = {arg0, nullptr};
    DesktopHostOptions options;
    options.storage_dir = dir.path() / "webview";
    ASSERT_TRUE(host.open(1, argv, options));

    // Drives the test from a worker thread, as commands would: waits for the page's
    // first round trip, sends the hostile event, waits for its report, then quits.
    std::thread driver([&] {
        auto wait_for = [&](const std::string& name) {
            for (int i = 0; i < 600; ++i) {
                {
                    std::lock_guard lock(mu);
                    if (seen.count(name)) return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        };
        if (wait_for("echoed")) {
            host.emit("hostile", kHostile);
            wait_for("report");
            wait_for("refused");
        }
        auto size = host.inner_size();
        {
            std::lock_guard lock(mu);
            if (size) seen["size"] = std::to_string(size->width) + "x" + std::to_string(size->height);
        }
        // The mini layout's window operations on the real window.
        const bool ops = host.set_min_inner_size(400, 480) && host.set_inner_size(420, 860) &&
                         host.set_outer_position({100, 40}) && host.set_always_on_top(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto mini = host.inner_size();
        auto position = host.outer_position();
        if (const char* shot = std::getenv("VESK_SCREENSHOT")) {
            const std::string command = std::string("import -window root ") + shot;
            (void)!std::system(command.c_str());
        }
        {
            std::lock_guard lock(mu);
            seen["ops"] = ops ? "done" : "failed";
            if (mini) seen["mini"] = std::to_string(mini->width) + "x" + std::to_string(mini->height);
            if (position) seen["position"] = std::to_string(position->x) + "," + std::to_string(position->y);
        }
        // The first close is held by the policy; the loop keeps running.
        (void)host.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        host.request_exit(3);
    });
    EXPECT_EQ(host.run(), 3);
    driver.join();

    std::lock_guard lock(mu);
    ASSERT_TRUE(seen.count("echoed")) << "the page never answered";
    const auto echoed = nlohmann::json::parse(seen["echoed"]);
    EXPECT_EQ(echoed["reply"], nlohmann::json::parse(kHostile));  // the command's reply, intact
    EXPECT_EQ(echoed["inline"], "undefined");                      // the policy blocked the inline script
    EXPECT_EQ(echoed["width"], 1380);
    EXPECT_EQ(echoed["height"], 880);
    EXPECT_EQ(seen["size"], "1380x880");
    EXPECT_EQ(seen["ops"], "done");
    EXPECT_EQ(seen["mini"], "420x860");
    EXPECT_EQ(seen["position"], "100,40");
    EXPECT_EQ(close_asks, 1);
    ASSERT_TRUE(seen.count("report"));
    const auto report = nlohmann::json::parse(seen["report"]);
    EXPECT_EQ(report["name"], "hostile");
    EXPECT_EQ(report["payload"], kHostile);  // the JSON text, byte for byte
    ASSERT_TRUE(seen.count("refused"));
    EXPECT_EQ(nlohmann::json::parse(seen["refused"])["error"], "There's already a file named \u201cx\u201d there.");
}

TEST(DesktopHost, OnlyTheAppOriginStaysInTheView) {
    EXPECT_TRUE(is_app_uri("vesk://localhost/"));
    EXPECT_TRUE(is_app_uri("vesk://localhost/index.html?x#y"));
    EXPECT_TRUE(is_app_uri("vesk://localhost"));
    EXPECT_FALSE(is_app_uri("vesk://localhost.evil/"));
    EXPECT_FALSE(is_app_uri("vesk://other/"));
    EXPECT_FALSE(is_app_uri("https://localhost/"));
    EXPECT_FALSE(is_app_uri("file:///etc/passwd"));
}

}  // namespace
}  // namespace vesk::platform::gtk
