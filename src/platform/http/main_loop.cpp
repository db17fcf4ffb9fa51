/*
 * Runs queued closures one at a time on the thread inside run(), which sleeps while there are
 * none. An exit code ends the loop only once the queue is empty, so closures posted before the
 * exit still run.
 */
#include "platform/http/main_loop.hpp"

#include <utility>

namespace vesk::platform::http {

int MainLoop::run() {
    while (true) {
        std::function<void()> next;
        {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return !queue_.empty() || exit_code_; });
            if (queue_.empty())
                return *exit_code_;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the lock released, so a closure may itself call post() or request_exit().
        next();
    }
}

void MainLoop::post(std::function<void()> closure) {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(closure));
    cv_.notify_all();
}

void MainLoop::request_exit(int code) {
    std::lock_guard lock(mu_);
    if (!exit_code_)
        exit_code_ = code;
    cv_.notify_all();
}

void MainLoop::request_restart() {
    // Set before the exit is asked for, so that it is already true when run() returns because of
    // it.
    restart_ = true;
    request_exit(0);
}

}  // namespace vesk::platform::http
