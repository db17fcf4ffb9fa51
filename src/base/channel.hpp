#pragma once

// Multi-producer, multi-consumer channels between threads. Senders and receivers can
// both be copied (several workers may share one job queue). The channel disconnects
// when the last sender goes (receivers drain what is queued, then see Disconnected) or
// when the last receiver goes (sends fail, and queued items are released at once so
// that reply senders inside them disconnect too). A default-constructed or moved-from
// handle behaves as disconnected.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace vesk::base {

enum class RecvError {
    Empty,         // try_recv: nothing queued yet
    Timeout,       // recv_timeout / recv_until: nothing arrived before the deadline
    Disconnected,  // every sender is gone and the queue is drained
};

enum class SendError {
    Full,          // try_send: a bounded channel has no space
    Timeout,       // send_timeout / send_until: no space before the deadline
    Disconnected,  // every receiver is gone; the item was dropped
};

namespace detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// One thread waiting in select. Channels set `notified` under their own lock (lock
// order: channel, then waiter), so a change between select's check and its wait is
// never lost.
struct Waiter {
    std::mutex mu;  // guards notified
    std::condition_variable cv;
    bool notified = false;
};

// The part of a channel that select needs, independent of the item type.
struct ChannelCore {
    virtual ~ChannelCore();

    // True when a receive would not block: an item is queued or every sender is gone.
    bool ready();
    void attach(Waiter* waiter);
    void detach(Waiter* waiter);

    virtual bool has_items_locked() const = 0;
    void notify_waiters_locked();

    // Guards the members below and the items of the derived state.
    std::mutex mu;
    std::vector<Waiter*> waiters;
    std::size_t senders = 1;
    std::size_t receivers = 1;
};

enum class Wait { No, Forever, Until };

template <class T>
struct ChannelState final : ChannelCore {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    bool has_items_locked() const override { return !items.empty(); }

    tl::expected<void, SendError> push(T& item, Wait wait, SteadyTime deadline) {
        std::unique_lock lock(mu);
        auto has_room = [&] {
            return receivers == 0 || items.size() < capacity;
        };
        if (!has_room()) {
            if (wait == Wait::No)
                return tl::unexpected(SendError::Full);
            if (wait == Wait::Forever)
                not_full.wait(lock, has_room);
            else if (!not_full.wait_until(lock, deadline, has_room))
                return tl::unexpected(SendError::Timeout);
        }
        if (receivers == 0)
            return tl::unexpected(SendError::Disconnected);
        items.push_back(std::move(item));
        not_empty.notify_one();
        notify_waiters_locked();
        return {};
    }

    tl::expected<T, RecvError> pop(Wait wait, SteadyTime deadline) {
        std::unique_lock lock(mu);
        auto can_return = [&] {
            return !items.empty() || senders == 0;
        };
        if (!can_return()) {
            if (wait == Wait::No)
                return tl::unexpected(RecvError::Empty);
            if (wait == Wait::Forever)
                not_empty.wait(lock, can_return);
            else if (!not_empty.wait_until(lock, deadline, can_return))
                return tl::unexpected(RecvError::Timeout);
        }
        if (items.empty())
            return tl::unexpected(RecvError::Disconnected);
        tl::expected<T, RecvError> item(tl::in_place, std::move(items.front()));
        items.pop_front();
        if (capacity != std::numeric_limits<std::size_t>::max())
            not_full.notify_one();
        return item;
    }

    void add_sender() {
        std::lock_guard lock(mu);
        ++senders;
    }

    void drop_sender() {
        std::lock_guard lock(mu);
        if (--senders == 0) {
            not_empty.notify_all();
            notify_waiters_locked();
        }
    }

    void add_receiver() {
        std::lock_guard lock(mu);
        ++receivers;
    }

    void drop_receiver() {
        std::deque<T> dropped;  // destroyed after the lock is released
        std::lock_guard lock(mu);
        if (--receivers == 0) {
            dropped.swap(items);
            not_full.notify_all();
        }
    }

    std::deque<T> items;
    const std::size_t capacity;  // size_t max when unbounded
    std::condition_variable not_empty;
    std::condition_variable not_full;
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

// The two ends of a new channel; `auto [tx, rx] = make_channel<Msg>();`.
template <class T>
using Channel = std::pair<Sender<T>, Receiver<T>>;

template <class T>
Channel<T> make_channel();
template <class T>
Channel<T> make_channel(std::size_t capacity);

template <class T>
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_)
            state_->add_sender();
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        state_.swap(other.state_);
        return *this;
    }
    ~Sender() {
        if (state_)
            state_->drop_sender();
    }

    // Blocks while a bounded channel is full. False (the item dropped) once every
    // receiver is gone.
    bool send(T item) {
        return state_ && state_->push(item, detail::Wait::Forever, {}).has_value();
    }

    tl::expected<void, SendError> try_send(T item) {
        if (!state_)
            return tl::unexpected(SendError::Disconnected);
        return state_->push(item, detail::Wait::No, {});
    }

    tl::expected<void, SendError> send_until(T item, detail::SteadyTime deadline) {
        if (!state_)
            return tl::unexpected(SendError::Disconnected);
        return state_->push(item, detail::Wait::Until, deadline);
    }

    template <class Rep, class Period>
    tl::expected<void, SendError> send_timeout(T item, std::chrono::duration<Rep, Period> timeout) {
        return send_until(std::move(item), std::chrono::steady_clock::now() + timeout);
    }

  private:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    friend Channel<T> make_channel<T>(std::size_t);

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    Receiver(const Receiver& other) : state_(other.state_) {
        if (state_)
            state_->add_receiver();
    }
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
        state_.swap(other.state_);
        return *this;
    }
    ~Receiver() {
        if (state_)
            state_->drop_receiver();
    }

    // Waits for the next item; Disconnected once every sender is gone and the queue is
    // drained.
    tl::expected<T, RecvError> recv() {
        if (!state_)
            return tl::unexpected(RecvError::Disconnected);
        return state_->pop(detail::Wait::Forever, {});
    }

    tl::expected<T, RecvError> try_recv() {
        if (!state_)
            return tl::unexpected(RecvError::Disconnected);
        return state_->pop(detail::Wait::No, {});
    }

    tl::expected<T, RecvError> recv_until(detail::SteadyTime deadline) {
        if (!state_)
            return tl::unexpected(RecvError::Disconnected);
        return state_->pop(detail::Wait::Until, deadline);
    }

    template <class Rep, class Period>
    tl::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    // For select; null for a disconnected handle.
    detail::ChannelCore* selectable() const noexcept { return state_.get(); }

  private:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    friend Channel<T> make_channel<T>(std::size_t);

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// Bounded: send blocks while `capacity` items are queued. A capacity of 0 is taken
// as 1 (there is no rendezvous mode).
template <class T>
Channel<T> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

// Unbounded: send never blocks.
template <class T>
Channel<T> make_channel() {
    return make_channel<T>(std::numeric_limits<std::size_t>::max());
}

}  // namespace vesk::base
