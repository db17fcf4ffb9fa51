#include "db/reader_pool.hpp"

#include <utility>

namespace vesk::db {

std::optional<ConnectionLock> GuardedConnection::try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock())
        return std::nullopt;
    return ConnectionLock(std::move(held), connection_);
}

ReaderPool::ReaderPool(Connection first, Opener open_more) : open_more_(std::move(open_more)) {
    slots_[0] = std::make_unique<GuardedConnection>(std::move(first));
    count_.store(1, std::memory_order_release);
}

ConnectionLock ReaderPool::lock() {
    // Start the search at a different connection each time so that the first one
    // is not always the one found busy.
    const std::size_t start = next_.fetch_add(1, std::memory_order_relaxed);
    std::size_t open = size();
    for (std::size_t k = 0; k < open; ++k)
        if (auto held = slots_[(start + k) % open]->try_lock())
            return std::move(*held);
    {
        std::lock_guard<std::mutex> growing(grow_);
        open = size();
        // Another caller may have opened one (or one may have come free) meanwhile.
        for (std::size_t k = 0; k < open; ++k)
            if (auto held = slots_[(start + k) % open]->try_lock())
                return std::move(*held);
        if (open < kCapacity && open_more_) {
            if (auto made = open_more_()) {
                slots_[open] = std::make_unique<GuardedConnection>(std::move(*made));
                auto held = slots_[open]->try_lock();
                count_.store(open + 1, std::memory_order_release);
                return std::move(*held);
            }
        }
    }
    return slots_[start % open]->lock();
}

ConnectionLock ReaderPool::lock_background() {
    GuardedConnection* own = nullptr;
    {
        std::lock_guard<std::mutex> growing(grow_);
        if (!background_ && open_more_)
            if (auto made = open_more_())
                background_ = std::make_unique<GuardedConnection>(std::move(*made));
        own = background_.get();
    }
    return own ? own->lock() : lock();
}

}  // namespace vesk::db
