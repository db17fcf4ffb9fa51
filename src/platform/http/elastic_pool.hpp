#pragma once

// The browser host's connection threads: one thread per open connection, started when
// none is idle, up to a cap, and ended after a while without work. A fixed pool lets a
// few hundred idle or half-sent connections hold every thread while the page's calls
// wait behind them; here they only cost a thread each until their read times out.
// The threads share the pool's state, so a stop may leave a thread that is still
// writing an answer out to finish on its own: the pool does not wait for it past the
// stop's bound, and nothing the thread touches goes away before it ends.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <httplib.h>

namespace vesk::platform::http {

class ElasticPool final : public httplib::TaskQueue {
  public:
    explicit ElasticPool(std::size_t max_threads);
    // Takes no more jobs; threads still busy finish theirs and end (not awaited).
    ~ElasticPool() override;

    void enqueue(std::function<void()> fn) override;
    // Takes no more jobs and waits for every thread to finish its connection.
    void shutdown() override;
    // The same, waiting until `deadline` at most; true when every thread has ended.
    bool shutdown_until(std::chrono::steady_clock::time_point deadline);

    std::size_t threads() const;

  private:
    struct State;
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace vesk::platform::http
