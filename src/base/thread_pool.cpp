#include "base/thread_pool.hpp"

#include <cstdio>
#include <exception>
#include <new>

#include "base/diagnostics.hpp"
#include "base/spawn.hpp"

namespace vesk::base {

ElasticPool::ElasticPool(std::string name_prefix, std::size_t max_threads,
                         std::chrono::milliseconds idle_timeout, std::size_t min_threads)
    : prefix_(std::move(name_prefix)),
      max_threads_(max_threads == 0 ? 1 : max_threads),
      min_threads_(min_threads),
      idle_timeout_(idle_timeout) {}

ElasticPool::~ElasticPool() {
    std::vector<std::thread> exited;
    {
        std::unique_lock lock(mu_);
        stopping_ = true;
        work_cv_.notify_all();
        // Workers leave only once the queue is empty, so this also drains it.
        exit_cv_.wait(lock, [&] { return workers_.empty(); });
        exited.swap(finished_);
    }
    for (auto& thread : exited)
        thread.join();
}

Result<> ElasticPool::submit(Task task) {
    std::vector<std::thread> exited;
    Task rejected;  // destroyed outside the lock
    Result<> result;
    {
        std::lock_guard lock(mu_);
        exited.swap(finished_);
        queue_.push_back(std::move(task));
        // Each idle worker takes one queued task; start a thread for the rest.
        if (queue_.size() <= idle_) {
            work_cv_.notify_one();
        } else if (workers_.size() < max_threads_) {
            const std::size_t id = next_id_++;
            // Started under the lock, so the handle is stored before the worker can exit.
            auto thread =
                spawn_named(prefix_ + "-" + std::to_string(id), [this, id] { worker_loop(id); });
            if (thread) {
                workers_.emplace(id, std::move(*thread));
            } else if (workers_.empty()) {
                rejected = std::move(queue_.back());
                queue_.pop_back();
                result = fail(thread.error());
            } else {
                diag("thread pool could not grow: ", thread.error().message);
            }
        }
    }
    for (auto& thread : exited)
        thread.join();
    return result;
}

std::size_t ElasticPool::thread_count() const {
    std::lock_guard lock(mu_);
    return workers_.size();
}

namespace {

// Nothing a task throws ends the worker, not even a report that runs out of memory.
void run_task(Task& task, const std::string& prefix) noexcept {
    try {
        try {
            task();
        } catch (const std::exception& e) {
            diag(prefix + " task failed: ", e.what());
        } catch (...) {
            diag(prefix + " task failed");
        }
    } catch (...) {
        std::fputs("vesk: a pool task failed and its report ran out of memory\n", stderr);
    }
}

}  // namespace

void ElasticPool::worker_loop(std::size_t id) {
    std::unique_lock lock(mu_);
    for (;;) {
        if (!queue_.empty()) {
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_task(task, prefix_);
            task = Task();
            lock.lock();
            continue;
        }
        if (stopping_)
            break;
        ++idle_;
        const bool woken =
            work_cv_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woken && workers_.size() > min_threads_)
            break;
    }
    auto self = workers_.find(id);
    try {
        finished_.push_back(std::move(self->second));
    } catch (const std::bad_alloc&) {
        self->second.detach();  // no room to hand the handle over: it needs no join
    }
    workers_.erase(self);
    exit_cv_.notify_all();
}

}  // namespace vesk::base
