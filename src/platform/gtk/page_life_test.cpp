// The page counts as alive from its first call until its web process ends, so a close
// that would wait for the page's answer is not held by a page that is gone.

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/gtk/desktop_host.hpp"
#include "test_support/host_rig.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/xvfb.hpp"

namespace vesk::platform::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The processes below this one whose name starts with `name`.
std::set<pid_t> descendants_named(const std::string& name) {
    std::set<pid_t> ours{getpid()}, found;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid_text = entry.path().filename().string();
            if (pid_text.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // pid (comm) state ppid ...
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            const pid_t pid = std::stoi(pid_text);
            const pid_t parent = std::stoi(line.substr(close + 4));
            if (ours.count(parent) && !ours.count(pid)) {
                ours.insert(pid);
                grew = true;
                if (line.compare(open + 1, name.size(), name) == 0)
                    found.insert(pid);
            }
        }
    }
    return found;
}

TEST(DesktopHost, AWindowWhosePageIsGoneCanClose) {
    static test::Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty());
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    test::TempDir dir;
    shell::testing::AssetBlobs blobs;
    blobs.add("/index.html", "<!doctype html><script src=\"/t.js\"></script>");
    blobs.add("/t.js",
              "window.webkit.messageHandlers.vesk.postMessage(JSON.stringify({cmd: 'hello'}));");
    shell::AssetTable assets(blobs.entries, {});
    std::vector<shell::CommandEntry> own;
    own.push_back({"hello", [](shell::CommandContext&) -> base::Result<std::string> {
                       return std::string("null");
                   }});
    shell::testing::HostRig<DesktopHost> rig(std::move(own), assets, shell::embedded_config());
    DesktopHost& host = rig.host;
    // As the close policy does: a page that can answer is asked, and holds the window.
    std::atomic<int> asked{0}, held{0};
    host.set_close_handler([&] {
        const bool ask = host.page_alive();
        held += ask;
        ++asked;
        return ask;
    });
    char arg0[] = "page_life_test";
    char* argv[] = {arg0, nullptr};
    DesktopHostOptions options;
    options.storage_dir = dir.path() / "webview";
    ASSERT_TRUE(host.open(1, argv, options));
    EXPECT_FALSE(host.page_alive());

    bool alive_at_first = false, gone_after = false;
    std::thread driver([&] {
        for (int i = 0; i < 600 && !host.page_alive(); ++i)
            std::this_thread::sleep_for(50ms);
        alive_at_first = host.page_alive();
        (void)host.close();  // held: the page is asked
        for (pid_t pid : descendants_named("WebKitWebProces"))
            kill(pid, SIGKILL);
        for (int i = 0; i < 600 && host.page_alive(); ++i)
            std::this_thread::sleep_for(50ms);
        gone_after = !host.page_alive();
        (void)host.close();  // ends the loop
        for (int i = 0; i < 600 && asked < 2; ++i)
            std::this_thread::sleep_for(50ms);
        if (held != 1)
            host.request_exit(7);  // the window was held for a page that is gone
    });
    EXPECT_EQ(host.run(), 0);
    driver.join();
    EXPECT_TRUE(alive_at_first);
    EXPECT_TRUE(gone_after);
    EXPECT_EQ(held, 1);
}

}  // namespace
}  // namespace vesk::platform::gtk
