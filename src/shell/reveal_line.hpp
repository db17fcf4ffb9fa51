#pragma once

// Where "Show in folder" waits for the file manager: one thread of its own, so that a
// file manager that answers slowly or not at all holds no command thread and no other
// call. One request is asked at a time, a few wait their turn, and one beyond those is
// refused at once. Requests still waiting when the line goes are dropped (their calls
// are answered as dropped calls are); the one being asked is awaited, for at most the
// file manager's timeout.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vesk::shell {

class RevealLine {
  public:
    explicit RevealLine(std::size_t most_waiting = 4) : most_waiting_(most_waiting) {}
    ~RevealLine();
    RevealLine(const RevealLine&) = delete;
    RevealLine& operator=(const RevealLine&) = delete;

    // Queues `work`; false when the line already holds as many as it may (or its
    // thread cannot start).
    bool submit(std::function<void()> work);

  private:
    void run();

    const std::size_t most_waiting_;
    std::mutex mu_;  // guards the members below
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vesk::shell
