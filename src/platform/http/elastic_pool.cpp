#include "platform/http/elastic_pool.hpp"

#include <chrono>
#include <thread>

#include "base/spawn.hpp"

namespace vesk::platform::http {

using namespace std::chrono_literals;

ElasticPool::ElasticPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

ElasticPool::~ElasticPool() {
    shutdown();
}

void ElasticPool::enqueue(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    jobs_.push_back(std::move(fn));
    if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
        cv_.notify_one();
        return;
    }
    ++threads_;
    auto thread = base::spawn_named("vesk-http", [this] { work(); });
    if (thread) {
        thread->detach();
        return;
    }
    --threads_;
    if (threads_ > 0) {
        cv_.notify_one();  // the job waits for a thread that is already running
        return;
    }
    // No thread at all: serve this connection here rather than never.
    auto job = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    job();
}

void ElasticPool::work() {
    std::unique_lock lock(mu_);
    while (true) {
        ++idle_;
        const bool woke = cv_.wait_for(lock, 30s, [this] { return !jobs_.empty() || shutdown_; });
        --idle_;
        if (jobs_.empty() && (shutdown_ || !woke))
            break;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    --threads_;
    ended_.notify_all();
}

void ElasticPool::shutdown() {
    std::unique_lock lock(mu_);
    shutdown_ = true;
    cv_.notify_all();
    ended_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t ElasticPool::threads() const {
    std::lock_guard lock(mu_);
    return threads_;
}

}  // namespace vesk::platform::http
