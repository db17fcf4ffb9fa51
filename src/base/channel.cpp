/*
 * Implements the part of a channel that does not depend on the item type, and the wait over
 * several channels at once. select_cores registers one stack-held Waiter with the given cores,
 * then alternates between checking them and sleeping until notify_waiters_locked raises the flag.
 */
#include "base/channel.hpp"

#include <algorithm>

#include "base/select.hpp"

namespace vesk::base::detail {

ChannelCore::~ChannelCore() = default;

bool ChannelCore::ready() {
    std::lock_guard lock(mu);
    return has_items_locked() || senders == 0;
}

void ChannelCore::attach(Waiter* waiter) {
    std::lock_guard lock(mu);
    waiters.push_back(waiter);
}

void ChannelCore::detach(Waiter* waiter) {
    std::lock_guard lock(mu);
    waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter), waiters.end());
}

// Call with mu held: detach needs the same lock, so a listed waiter cannot leave during the loop.
void ChannelCore::notify_waiters_locked() {
    for (Waiter* waiter : waiters) {
        std::lock_guard lock(waiter->mu);
        waiter->notified = true;
        waiter->cv.notify_one();
    }
}

std::optional<std::size_t> select_cores(ChannelCore* const* cores, std::size_t count,
                                        std::optional<SteadyTime> deadline) {
    Waiter waiter;
    for (std::size_t i = 0; i < count; ++i)
        if (cores[i])
            cores[i]->attach(&waiter);

    // Attached before the first check: any change after it sets `notified`.
    std::optional<std::size_t> hit;
    for (;;) {
        // The lowest ready index wins. A null core counts as ready, since receiving on a
        // disconnected handle returns at once.
        for (std::size_t i = 0; i < count && !hit; ++i)
            if (!cores[i] || cores[i]->ready())
                hit = i;
        if (hit)
            break;
        std::unique_lock lock(waiter.mu);
        auto notified = [&] {
            return waiter.notified;
        };
        if (!deadline)
            waiter.cv.wait(lock, notified);
        else if (!waiter.cv.wait_until(lock, *deadline, notified))
            break;
        // Cleared before the next check, so a change during that check sets it again and the
        // following wait returns immediately.
        waiter.notified = false;
    }

    // After detach no channel touches the waiter, so it may leave the stack.
    for (std::size_t i = 0; i < count; ++i)
        if (cores[i])
            cores[i]->detach(&waiter);
    return hit;
}

}  // namespace vesk::base::detail
