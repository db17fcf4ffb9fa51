/*
 * Lends out connections as ConnectionLock objects, which give them back on unlock or destruction.
 * The pool keeps connections in numbered slots: a read takes a free slot, opens a new one or
 * queues, and a returned slot goes straight to the oldest waiter. A GuardedConnection lends its
 * single connection through an in-use flag. To shut down, call close(), which bars new operations
 * and cuts running ones, then wait_closed(), which collects the connections.
 */
#include "db/reader_pool.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace vesk::db {

namespace {

// Where an operation that asks for a connection of a closed library stays: the
// process is about to end.
[[noreturn]] void wait_for_good(std::unique_lock<std::mutex>& held) {
    // Nobody else can reach this variable, so nothing notifies it; the loop absorbs spurious
    // wakeups. Waiting releases the caller's mutex, which the close still needs.
    std::condition_variable never;
    for (;;)
        never.wait(held);
}

}  // namespace

// With both owner pointers cleared, the moved-from lock's destructor gives nothing back, so its
// stale slot and connection do no harm.
ConnectionLock::ConnectionLock(ConnectionLock&& other) noexcept
    : guarded_(std::exchange(other.guarded_, nullptr)),
      pool_(std::exchange(other.pool_, nullptr)),
      slot_(other.slot_),
      connection_(other.connection_) {}

ConnectionLock& ConnectionLock::operator=(ConnectionLock&& other) noexcept {
    if (this != &other) {
        // The connection held so far goes back first, or its owner would count it as in use for
        // good.
        unlock();
        guarded_ = std::exchange(other.guarded_, nullptr);
        pool_ = std::exchange(other.pool_, nullptr);
        slot_ = other.slot_;
        connection_ = other.connection_;
    }
    return *this;
}

void ConnectionLock::unlock() {
    // The pointer is cleared before the call, so a second unlock() or the destructor does nothing.
    if (pool_ != nullptr)
        std::exchange(pool_, nullptr)->give_back(slot_);
    else if (guarded_ != nullptr)
        std::exchange(guarded_, nullptr)->give_back();
}

ConnectionLock GuardedConnection::lock() {
    std::unique_lock<std::mutex> held(mu_);
    // A close also ends this wait, but only to move the caller on to the wait for good.
    changed_.wait(held, [&] { return !in_use_ || closed_; });
    if (closed_)
        wait_for_good(held);
    in_use_ = true;
    return ConnectionLock(*this, connection_);
}

bool GuardedConnection::in_use() const {
    std::lock_guard<std::mutex> held(mu_);
    return in_use_;
}

void GuardedConnection::cut_operation() {
    std::lock_guard<std::mutex> held(mu_);
    if (in_use_)
        connection_.cut();
}

void GuardedConnection::give_back() {
    {
        std::lock_guard<std::mutex> held(mu_);
        // Clearing the cut and the flag under one lock keeps a late cut_operation() from reaching
        // the next operation.
        connection_.uncut();
        in_use_ = false;
    }
    changed_.notify_all();  // an operation waiting, or the close
}

void GuardedConnection::close() {
    std::lock_guard<std::mutex> held(mu_);
    closed_ = true;
    if (in_use_)
        connection_.cut();
}

Connection& GuardedConnection::wait_closed() {
    std::unique_lock<std::mutex> held(mu_);
    changed_.wait(held, [&] { return !in_use_; });
    in_use_ = true;  // the close's, for good
    return connection_;
}

std::size_t ReaderPool::default_capacity() {
    const std::size_t processors = std::thread::hardware_concurrency();
    // hardware_concurrency() may answer 0 when the number is unknown, which gives 2 here; 16
    // processors give 8.
    return std::clamp<std::size_t>(processors, 2, 8);
}

ReaderPool::ReaderPool(Connection first, Opener open_more, std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), open_more_(std::move(open_more)) {
    slots_.reserve(capacity_);
    // Each connection has its own allocation, so the pointers held by locks stay valid when slots_
    // changes.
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

std::size_t ReaderPool::in_use() const {
    std::lock_guard<std::mutex> held(mu_);
    return slots_.size() - free_.size();
}

ConnectionLock ReaderPool::lock() {
    std::unique_lock<std::mutex> held(mu_);
    if (closed_)
        wait_for_good(held);
    // A free connection goes to a read that waited before this one.
    if (!free_.empty() && waiters_.empty()) {
        const std::size_t slot = free_.back();
        free_.pop_back();
        return ConnectionLock(*this, slot, *slots_[slot]);
    }
    // Openings under way count as taken room: with capacity 4, three open and one opening, a
    // further read queues instead of opening a fifth.
    if (open_more_ && slots_.size() + opening_ < capacity_) {
        ++opening_;
        held.unlock();
        auto made = open_more_();  // opening takes a while: not under the lock
        held.lock();
        --opening_;
        if (made) {
            const std::size_t slot = slots_.size();
            slots_.push_back(std::make_unique<Connection>(std::move(*made)));
            if (!closed_)
                return ConnectionLock(*this, slot, *slots_[slot]);
            free_.push_back(slot);  // closed meanwhile: the close takes it
        }
        if (closed_) {
            // wait_closed() also waits for opening_ to reach 0, so it must hear of this even when
            // the opening failed.
            freed_.notify_all();
            wait_for_good(held);
        }
        // Opening failed: wait for one of those already open.
    }
    // The waiter lives on this thread's stack; the queue holds only its address, removed before
    // this call returns.
    Waiter me;
    waiters_.push_back(&me);
    // A connection may have come free while this one was opening.
    if (!free_.empty() && waiters_.front() == &me && !closed_) {
        waiters_.pop_front();
        const std::size_t slot = free_.back();
        free_.pop_back();
        return ConnectionLock(*this, slot, *slots_[slot]);
    }
    // give_back() has already taken this waiter off the queue when the slot is set. After a close
    // no slot is set, so the read stays here.
    me.ready.wait(held, [&] { return me.slot.has_value(); });
    return ConnectionLock(*this, *me.slot, *slots_[*me.slot]);
}

void ReaderPool::give_back(std::size_t slot) {
    std::lock_guard<std::mutex> held(mu_);
    // The cut was meant for the read that just ended and must not reach the next holder.
    slots_[slot]->uncut();
    // Once closed, the reads that wait never get it: the close does.
    if (waiters_.empty() || closed_) {
        free_.push_back(slot);
        if (closed_)
            freed_.notify_all();
        return;
    }
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    // The slot skips free_, so a newly arriving read cannot take it first. Notifying under mu_
    // keeps the waiter alive until the call is done, since it cannot return without that mutex.
    next->slot = slot;
    next->ready.notify_one();
}

ConnectionLock ReaderPool::lock_background() {
    GuardedConnection* own = nullptr;
    {
        // Held while opening, so simultaneous first callers make one connection between them.
        // After a failure background_ stays empty and the next call tries again.
        std::lock_guard<std::mutex> making(background_mu_);
        if (!background_ && open_more_ && !closed()) {
            if (auto made = open_more_())
                background_ = std::make_unique<GuardedConnection>(std::move(*made));
        }
        own = background_.get();
    }
    // The wait for the connection happens outside background_mu_; otherwise cut_reads() and
    // close() would block behind it in background().
    return own ? own->lock() : lock();
}

bool ReaderPool::closed() const {
    std::lock_guard<std::mutex> held(mu_);
    return closed_;
}

GuardedConnection* ReaderPool::background() {
    std::lock_guard<std::mutex> making(background_mu_);
    return background_.get();
}

// Whatever is not in free_ is held by a read: with three slots and free_ holding 1, slots 0 and 2
// are cut.
void ReaderPool::cut_in_use() {
    std::vector<bool> free(slots_.size(), false);
    for (const std::size_t slot : free_)
        free[slot] = true;
    for (std::size_t slot = 0; slot < slots_.size(); ++slot)
        if (!free[slot])
            slots_[slot]->cut();
}

void ReaderPool::cut_reads() {
    {
        // mu_ is released before background() takes background_mu_, because lock_background()
        // takes the two in the opposite order.
        std::lock_guard<std::mutex> held(mu_);
        cut_in_use();
    }
    if (GuardedConnection* own = background())
        own->cut_operation();
}

void ReaderPool::close() {
    {
        std::lock_guard<std::mutex> held(mu_);
        closed_ = true;
        cut_in_use();
    }
    // After the pool's mark: lock_background() opens no connection from here on.
    if (GuardedConnection* own = background())
        own->close();
}

void ReaderPool::wait_closed(const std::function<void(Connection&)>& take) {
    if (GuardedConnection* own = background())
        take(own->wait_closed());
    std::vector<Connection*> all;
    {
        std::unique_lock<std::mutex> held(mu_);
        // A connection still being opened would be missed if only the free slots were compared
        // with the open ones.
        freed_.wait(held, [&] { return opening_ == 0 && free_.size() == slots_.size(); });
        free_.clear();  // the close's, for good
        // The pointers are copied so that take runs without mu_; slots_ no longer grows, as every
        // later lock() stops at closed_.
        for (const auto& slot : slots_)
            all.push_back(slot.get());
    }
    for (Connection* c : all)
        take(*c);
}

}  // namespace vesk::db
