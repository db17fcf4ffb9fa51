#pragma once

// The browser host's main thread: closures posted from any thread run on it in order
// until an exit is asked for. A restart is an exit with code 0 that the program
// answers by starting again on the same address.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace vesk::platform::http {

class MainLoop {
  public:
    // Runs closures until request_exit(); the first exit code asked for.
    int run();

    void post(std::function<void()> closure);
    // Later requests keep the first code.
    void request_exit(int code);
    void request_restart();
    bool restart_requested() const { return restart_; }

  private:
    std::mutex mu_;  // guards queue_ and exit_code_
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::optional<int> exit_code_;
    std::atomic<bool> restart_{false};
};

}  // namespace vesk::platform::http
