#pragma once

// Waiting on several channels at once. The result names the first receiver (in
// argument order) that is ready: an item is queued or every sender is gone. Another
// clone of that receiver may still take the item first, so callers use try_recv and
// treat Empty as "look again".

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

#include "base/channel.hpp"

namespace vesk::base {

namespace detail {
// deadline == nullopt waits without limit.
std::optional<std::size_t> select_cores(ChannelCore* const* cores, std::size_t count,
                                        std::optional<SteadyTime> deadline);
}  // namespace detail

// The index of the first ready receiver, or nullopt once `deadline` has passed.
template <class... T>
std::optional<std::size_t> select_until(std::chrono::steady_clock::time_point deadline,
                                        const Receiver<T>&... receivers) {
    const std::array<detail::ChannelCore*, sizeof...(T)> cores{receivers.selectable()...};
    return detail::select_cores(cores.data(), cores.size(), deadline);
}

template <class Rep, class Period, class... T>
std::optional<std::size_t> select_timeout(std::chrono::duration<Rep, Period> timeout,
                                          const Receiver<T>&... receivers) {
    return select_until(std::chrono::steady_clock::now() + timeout, receivers...);
}

// Waits without a deadline for the first ready receiver.
template <class... T>
std::size_t select(const Receiver<T>&... receivers) {
    static_assert(sizeof...(T) > 0, "select needs at least one receiver");
    const std::array<detail::ChannelCore*, sizeof...(T)> cores{receivers.selectable()...};
    return *detail::select_cores(cores.data(), cores.size(), std::nullopt);
}

}  // namespace vesk::base
