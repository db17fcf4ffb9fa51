/*
 * Queues work under mu_ and runs it in order on one thread, which the first accepted submit
 * starts; the work itself runs with the lock released, so submit need not wait for it.
 */
#include "shell/reveal_line.hpp"

#include <utility>

#include "base/spawn.hpp"

namespace vesk::shell {

RevealLine::~RevealLine() {
    // Declared outside the locked block, so the dropped work is destroyed without mu_ held.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        dropped.swap(waiting_);
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool RevealLine::submit(std::function<void()> work) {
    std::lock_guard lock(mu_);
    // The running work counts too: with most_waiting_ at 4, one running and three waiting refuse
    // the next.
    if (stopping_ || waiting_.size() + (busy_ ? 1 : 0) >= most_waiting_)
        return false;
    if (!thread_.joinable()) {
        auto started = base::spawn_named("vesk-reveal", [this] { run(); });
        if (!started)
            return false;
        thread_ = std::move(*started);
    }
    waiting_.push_back(std::move(work));
    wake_.notify_one();
    return true;
}

void RevealLine::run() {
    std::unique_lock lock(mu_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return;
        std::function<void()> work = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            work();
        } catch (...) {
            // The work answers its own call; what it throws ends only that call.
        }
        // Destroys the work's captures before the lock is retaken, so a destructor that calls
        // submit does not deadlock.
        work = nullptr;
        lock.lock();
        busy_ = false;
    }
}

}  // namespace vesk::shell
