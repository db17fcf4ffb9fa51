#include "render/render_turns.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <sched.h>

namespace vesk::render {

std::size_t processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t render_turn_limit(std::size_t processors) {
    return processors > 3 ? processors - 2 : 1;
}

RenderTurns::Turn::~Turn() {
    if (turns_ != nullptr)
        turns_->leave();
}

RenderTurns::Turn& RenderTurns::Turn::operator=(Turn&& other) noexcept {
    if (this != &other) {
        if (turns_ != nullptr)
            turns_->leave();
        turns_ = std::exchange(other.turns_, nullptr);
    }
    return *this;
}

RenderTurns::RenderTurns(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

std::optional<RenderTurns::Turn> RenderTurns::wait(std::stop_token stop) {
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    const bool started =
        changed_.wait(lock, stop, [&] { return running_ < limit_ && queue_.front() == ticket; });
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    if (!started || stop.stop_requested()) {
        changed_.notify_all();  // the next in line may be free to start now
        return std::nullopt;
    }
    ++running_;
    changed_.notify_all();  // the next in line may start too when turns are free
    return Turn(*this);
}

void RenderTurns::set_limit(std::size_t limit) {
    {
        std::lock_guard lock(mu_);
        limit_ = std::max<std::size_t>(limit, 1);
    }
    changed_.notify_all();
}

std::size_t RenderTurns::limit() const {
    std::lock_guard lock(mu_);
    return limit_;
}

std::size_t RenderTurns::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

std::size_t RenderTurns::waiting() const {
    std::lock_guard lock(mu_);
    return queue_.size();
}

void RenderTurns::leave() {
    {
        std::lock_guard lock(mu_);
        --running_;
    }
    changed_.notify_all();
}

}  // namespace vesk::render
