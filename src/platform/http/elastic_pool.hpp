#pragma once

// The browser host's connection threads: one thread per open connection, started when
// none is idle, up to a cap, and ended after a while without work. A fixed pool lets a
// few hundred idle or half-sent connections hold every thread while the page's calls
// wait behind them; here they only cost a thread each until their read times out.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include <httplib.h>

namespace vesk::platform::http {

class ElasticPool final : public httplib::TaskQueue {
  public:
    explicit ElasticPool(std::size_t max_threads);
    ~ElasticPool() override;

    void enqueue(std::function<void()> fn) override;
    // Waits for every thread to finish its connection.
    void shutdown() override;

    std::size_t threads() const;

  private:
    void work();

    const std::size_t max_threads_;
    mutable std::mutex mu_;
    std::condition_variable cv_, ended_;
    std::deque<std::function<void()>> jobs_;
    std::size_t threads_ = 0, idle_ = 0;
    bool shutdown_ = false;
};

}  // namespace vesk::platform::http
