#pragma once
// audio/spsc_ring.hpp: a fixed ring of preallocated slots between one producer and one
// consumer, for handing objects to and from the device's real-time thread.
//
// Neither side waits or allocates: an item is moved into a slot that was emptied by a
// move before, so no memory changes hands in the ring itself; whoever takes an item out
// owns it (and frees it, on its own thread). Either side may be taken by another thread
// where something else orders the two (the mixer's lock does for the mixer's rings).

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace vesk::audio {

template <class T>
class SpscRing {
  public:
    explicit SpscRing(std::size_t capacity)
        : size_(capacity + 1), slots_(std::make_unique<T[]>(capacity + 1)) {}
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer. False when full; the item is then left as it was.
    bool try_push(T&& item) noexcept {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t next = w + 1 == size_ ? 0 : w + 1;
        if (next == read_.load(std::memory_order_acquire))
            return false;
        slots_[w] = std::move(item);
        write_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer. False when empty.
    bool try_pop(T& out) noexcept {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return false;
        out = std::move(slots_[r]);
        read_.store(r + 1 == size_ ? 0 : r + 1, std::memory_order_release);
        return true;
    }

  private:
    const std::size_t size_;
    std::unique_ptr<T[]> slots_;
    std::atomic<std::size_t> write_{0};
    std::atomic<std::size_t> read_{0};
};

}  // namespace vesk::audio
