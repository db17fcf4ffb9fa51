/*
 * Runs queued jobs on detached threads that are started on demand and end after 30 idle seconds.
 * enqueue() and work() meet in State under its mutex; the threads share its ownership, so they may
 * outlive the pool object. Shutdown lets jobs already queued run before the threads end.
 */
#include "platform/http/elastic_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/spawn.hpp"

namespace vesk::platform::http {

using namespace std::chrono_literals;

struct ElasticPool::State {
    explicit State(std::size_t max) : max_threads(max ? max : 1) {}

    const std::size_t max_threads;
    std::mutex mu;  // guards the members below
    std::condition_variable cv, ended;
    std::deque<std::function<void()>> jobs;
    std::size_t threads = 0, idle = 0;
    bool shutdown = false;
};

ElasticPool::ElasticPool(std::size_t max_threads) : state_(std::make_shared<State>(max_threads)) {}

ElasticPool::~ElasticPool() {
    std::lock_guard lock(state_->mu);
    state_->shutdown = true;
    state_->cv.notify_all();
}

void ElasticPool::enqueue(std::function<void()> fn) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    s.jobs.push_back(std::move(fn));
    // Idle threads may already be wanted by earlier jobs, so they are weighed against the whole
    // queue: with two idle and this job third in line, a new thread is started unless the limit is
    // reached.
    if (s.idle >= s.jobs.size() || s.threads >= s.max_threads) {
        s.cv.notify_one();
        return;
    }
    ++s.threads;
    auto thread = base::spawn_named("vesk-http", [state = state_] { work(state); });
    if (thread) {
        thread->detach();
        return;
    }
    --s.threads;
    if (s.threads > 0) {
        s.cv.notify_one();  // the job waits for a thread that is already running
        return;
    }
    // No thread at all: serve this connection here rather than never.
    auto job = std::move(s.jobs.back());
    s.jobs.pop_back();
    // The job runs without the lock, so other callers can go on. An exception from it reaches the
    // caller of enqueue() here.
    lock.unlock();
    job();
}

void ElasticPool::work(const std::shared_ptr<State>& state) {
    State& s = *state;
    std::unique_lock lock(s.mu);
    while (true) {
        ++s.idle;
        const bool woke = s.cv.wait_for(lock, 30s, [&s] { return !s.jobs.empty() || s.shutdown; });
        --s.idle;
        // A job that arrived just as the wait timed out is still taken.
        if (s.jobs.empty() && (s.shutdown || !woke))
            break;
        auto job = std::move(s.jobs.front());
        s.jobs.pop_front();
        lock.unlock();
        // A job that fails ends itself, not the program.
        try {
            job();
        } catch (...) {
        }
        job = nullptr;  // what the job kept alive may go here, on this thread
        lock.lock();
    }
    --s.threads;
    s.ended.notify_all();
}

// Waits without limit, so a job must not call it: its own thread is counted and would keep the
// count above 0.
void ElasticPool::shutdown() {
    std::unique_lock lock(state_->mu);
    state_->shutdown = true;
    state_->cv.notify_all();
    state_->ended.wait(lock, [this] { return state_->threads == 0; });
}

bool ElasticPool::shutdown_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mu);
    state_->shutdown = true;
    state_->cv.notify_all();
    return state_->ended.wait_until(lock, deadline, [this] { return state_->threads == 0; });
}

std::size_t ElasticPool::threads() const {
    std::lock_guard lock(state_->mu);
    return state_->threads;
}

}  // namespace vesk::platform::http
