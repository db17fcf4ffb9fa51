#include "db/reader_pool.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace vesk::db {

ConnectionLock::ConnectionLock(ConnectionLock&& other) noexcept
    : lock_(std::move(other.lock_)),
      pool_(std::exchange(other.pool_, nullptr)),
      slot_(other.slot_),
      connection_(other.connection_) {}

ConnectionLock& ConnectionLock::operator=(ConnectionLock&& other) noexcept {
    if (this != &other) {
        unlock();
        lock_ = std::move(other.lock_);
        pool_ = std::exchange(other.pool_, nullptr);
        slot_ = other.slot_;
        connection_ = other.connection_;
    }
    return *this;
}

void ConnectionLock::unlock() {
    if (pool_ != nullptr)
        std::exchange(pool_, nullptr)->give_back(slot_);
    else if (lock_.owns_lock())
        lock_.unlock();
}

std::size_t ReaderPool::default_capacity() {
    const std::size_t processors = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(processors, 2, 8);
}

ReaderPool::ReaderPool(Connection first, Opener open_more, std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), open_more_(std::move(open_more)) {
    slots_.reserve(capacity_);
    slots_.push_back(std::make_unique<Connection>(std::move(first)));
    free_.push_back(0);
}

std::size_t ReaderPool::size() const {
    std::lock_guard<std::mutex> held(mu_);
    return slots_.size();
}

std::size_t ReaderPool::waiting() const {
    std::lock_guard<std::mutex> held(mu_);
    return waiters_.size();
}

ConnectionLock ReaderPool::lock() {
    std::unique_lock<std::mutex> held(mu_);
    // A free connection goes to a read that waited before this one.
    if (!free_.empty() && waiters_.empty()) {
        const std::size_t slot = free_.back();
        free_.pop_back();
        return ConnectionLock(*this, slot, *slots_[slot]);
    }
    if (open_more_ && slots_.size() + opening_ < capacity_) {
        ++opening_;
        held.unlock();
        auto made = open_more_();  // opening takes a while: not under the lock
        held.lock();
        --opening_;
        if (made) {
            const std::size_t slot = slots_.size();
            slots_.push_back(std::make_unique<Connection>(std::move(*made)));
            return ConnectionLock(*this, slot, *slots_[slot]);
        }
        // Opening failed: wait for one of those already open.
    }
    Waiter me;
    waiters_.push_back(&me);
    // A connection may have come free while this one was opening.
    if (!free_.empty() && waiters_.front() == &me) {
        waiters_.pop_front();
        const std::size_t slot = free_.back();
        free_.pop_back();
        return ConnectionLock(*this, slot, *slots_[slot]);
    }
    me.ready.wait(held, [&] { return me.slot.has_value(); });
    return ConnectionLock(*this, *me.slot, *slots_[*me.slot]);
}

void ReaderPool::give_back(std::size_t slot) {
    std::lock_guard<std::mutex> held(mu_);
    if (waiters_.empty()) {
        free_.push_back(slot);
        return;
    }
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    next->slot = slot;
    next->ready.notify_one();
}

ConnectionLock ReaderPool::lock_background() {
    GuardedConnection* own = nullptr;
    {
        std::lock_guard<std::mutex> making(background_mu_);
        if (!background_ && open_more_)
            if (auto made = open_more_())
                background_ = std::make_unique<GuardedConnection>(std::move(*made));
        own = background_.get();
    }
    return own ? own->lock() : lock();
}

}  // namespace vesk::db
