#pragma once

// An elastic pool of named worker threads (the command executor and the blocking
// pool). A task never waits behind busy workers while the pool is below its cap: with
// no idle worker a new thread starts. Workers idle for `idle_timeout` exit, down to
// `min_threads` (which start on demand, not at construction). The destructor runs
// every queued task and joins; it must not be called from one of the pool's tasks.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace vesk::base {

// A move-only void() callable (std::function needs copyable ones).
class Task {
  public:
    Task() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
    Task(F&& fn) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(fn))) {}

    explicit operator bool() const noexcept { return impl_ != nullptr; }
    void operator()() { impl_->run(); }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void run() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

class ElasticPool {
  public:
    // Threads are named "{name_prefix}-{n}". A cap of 0 is taken as 1.
    ElasticPool(std::string name_prefix, std::size_t max_threads,
                std::chrono::milliseconds idle_timeout = std::chrono::seconds(10),
                std::size_t min_threads = 0);
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Fails (and drops the task) only when no worker exists and none can be started.
    // A task that throws is reported as a diagnostic line; the worker carries on.
    Result<> submit(Task task);

    // The future holds fn's value or exception.
    template <class F>
    Result<std::future<std::invoke_result_t<F&>>> submit_with_result(F fn) {
        std::packaged_task<std::invoke_result_t<F&>()> task(std::move(fn));
        auto future = task.get_future();
        VESK_TRY(submit(Task(std::move(task))));
        return future;
    }

    // Live worker threads, busy or idle.
    std::size_t thread_count() const;

  private:
    void worker_loop(std::size_t id);

    const std::string prefix_;
    const std::size_t max_threads_;
    const std::size_t min_threads_;
    const std::chrono::milliseconds idle_timeout_;

    mutable std::mutex mu_;  // guards the members below
    std::condition_variable work_cv_;
    std::condition_variable exit_cv_;
    std::deque<Task> queue_;
    std::size_t idle_ = 0;  // workers waiting for a task, claimed or not
    std::size_t next_id_ = 1;
    bool stopping_ = false;
    std::map<std::size_t, std::thread> workers_;
    std::vector<std::thread> finished_;  // exited workers, joined by the next submit
};

}  // namespace vesk::base
