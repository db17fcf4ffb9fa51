// "Show in folder" waits for the file manager on a line of its own: while it hangs, no
// command thread is held and every other call answers; the few requests the line holds
// are answered once it answers, and one beyond those is refused at once.

#include "shell/reveal_line.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/dispatcher.hpp"
#include "shell/framework_commands.hpp"
#include "shell/host.hpp"
#include "shell/runtime.hpp"
#include "shell/scripted_desktop.hpp"

namespace vesk::shell {
namespace {

using namespace std::chrono_literals;

// A file manager that answers only when the test lets it.
class HungDesktop final : public ScriptedDesktop {
  public:
    base::Result<void> reveal(const std::vector<std::string>& paths) override {
        std::unique_lock lock(mu);
        asked.push_back(paths);
        changed.notify_all();
        changed.wait_for(lock, 60s, [this] { return answering; });
        return {};
    }
    std::mutex mu;  // guards the members below
    std::condition_variable changed;
    std::vector<std::vector<std::string>> asked;
    bool answering = false;
};

class DesktopOnly final : public Host {
  public:
    void emit(std::string_view, std::string) override {}
    void request_exit(int) override {}
    void run_on_main(std::function<void()> f) override { f(); }
    Desktop& desktop() override { return hung; }
    HungDesktop hung;
};

struct Answer {
    bool ok = false;
    std::string payload;
};

std::future<Answer> call(Dispatcher& d, const std::string& command, const std::string& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    Call c = read_call_message(R"({"cmd": ")" + command + R"(", "args": )" + args + "}");
    c.reply = Reply(
        [promise](bool ok, std::string p) {
            promise->set_value({ok, std::move(p)});
        },
        c.command);
    d.dispatch(std::move(c));
    return answer;
}

// The line holds the request being asked and a few more, in the order they came, and
// refuses one beyond those at once.
TEST(RevealLine, HoldsAFewRequestsAndRefusesMore) {
    std::mutex mu;
    std::condition_variable changed;
    bool let_go = false;
    std::vector<int> ran;
    RevealLine line(4);
    const auto work = [&](int n) {
        return [&, n] {
            std::unique_lock lock(mu);
            changed.wait_for(lock, 60s, [&] { return let_go; });
            ran.push_back(n);
            changed.notify_all();
        };
    };
    for (int n = 0; n < 4; ++n)
        EXPECT_TRUE(line.submit(work(n)));
    EXPECT_FALSE(line.submit(work(4)));
    {
        std::lock_guard lock(mu);
        let_go = true;
    }
    changed.notify_all();
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

TEST(RevealLine, AFileManagerThatHangsHoldsNoOtherCall) {
    DesktopOnly host;
    CommandRuntime runtime(RuntimeSizes{2, 2});
    Dispatcher framework(framework_command_table(), std::make_shared<StateRegistry>(),
                         runtime.runtime(), &host);
    // More requests wait for the file manager than there are command threads.
    std::vector<std::future<Answer>> waiting;
    waiting.push_back(call(framework, "plugin:opener|reveal_item_in_dir",
                           R"({"paths": ["/music/a.wav", "/music/b.wav"]})"));
    {
        std::unique_lock lock(host.hung.mu);
        ASSERT_TRUE(
            host.hung.changed.wait_for(lock, 30s, [&] { return !host.hung.asked.empty(); }));
    }
    for (int i = 0; i < 2; ++i)
        waiting.push_back(
            call(framework, "plugin:opener|reveal_item_in_dir", R"({"path": "/music/c.wav"})"));
    // Other calls answer meanwhile.
    for (int i = 0; i < 4; ++i) {
        auto other = call(framework, "plugin:app|name", "{}");
        ASSERT_EQ(other.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(other.get().ok);
    }
    {
        std::lock_guard lock(host.hung.mu);
        host.hung.answering = true;
    }
    host.hung.changed.notify_all();
    for (auto& w : waiting) {
        ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
        EXPECT_TRUE(w.get().ok);
    }
    // Each request asked once, with all its paths.
    std::lock_guard lock(host.hung.mu);
    ASSERT_EQ(host.hung.asked.size(), 3u);
    EXPECT_EQ(host.hung.asked[0], (std::vector<std::string>{"/music/a.wav", "/music/b.wav"}));
}

}  // namespace
}  // namespace vesk::shell
