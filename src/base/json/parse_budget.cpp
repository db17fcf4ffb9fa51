/*
 * Accounts for the memory of parsed values with a shared atomic counter. A charge first meets the
 * parse's own limit, then the share it already holds, and goes to the pool only when that share is
 * outgrown. A share returns its bytes when it is shrunk, overwritten or destroyed, and a
 * moved-from share holds nothing.
 */
#include "base/json/parse_budget.hpp"

#include <algorithm>
#include <utility>

namespace vesk::json {

bool ParsePool::take(std::size_t n) {
    // A failed exchange reloads `left`, so the test is repeated on the fresh count and the
    // subtraction cannot wrap below zero.
    std::size_t left = left_.load(std::memory_order_relaxed);
    do {
        if (left < n)
            return false;
    } while (!left_.compare_exchange_weak(left, left - n, std::memory_order_relaxed));
    return true;
}

void ParsePool::give(std::size_t n, bool freed) {
    left_.fetch_add(n, std::memory_order_relaxed);
    if (freed && on_large_give_ != nullptr && n >= large_)
        on_large_give_();
}

std::optional<PoolShare> PoolShare::take(ParsePool& pool, std::size_t bytes) {
    if (!pool.take(bytes))
        return std::nullopt;
    return PoolShare(pool, bytes);
}

PoolShare::PoolShare(PoolShare&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

PoolShare& PoolShare::operator=(PoolShare&& other) noexcept {
    if (this != &other) {
        // The bytes held so far go back to their own pool before the pointer to it is replaced.
        shrink_to(0, true);
        pool_ = std::exchange(other.pool_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool PoolShare::grow(std::size_t n) {
    if (pool_ == nullptr || !pool_->take(n))
        return false;
    bytes_ += n;
    return true;
}

void PoolShare::shrink_to(std::size_t keep, bool freed) {
    if (pool_ == nullptr || keep >= bytes_)
        return;
    const std::size_t given = bytes_ - keep;
    bytes_ = keep;
    pool_->give(given, freed);
}

bool ParseBudget::charge(std::size_t n) {
    if (refusal_ != Refusal::none)
        return false;
    // Written as a subtraction because charged_ + n could overflow; charged_ never passes most_,
    // so this cannot wrap.
    if (n > most_ - charged_) {
        refusal_ = Refusal::too_large;
        return false;
    }
    charged_ += n;
    if (charged_ > share_.bytes()) {
        // As much again as the share holds, within the most: a parse whose share was
        // reckoned too small grows in few steps, not in many small races for the pool.
        const std::size_t want =
            std::min(most_, std::max(charged_, 2 * share_.bytes())) - share_.bytes();
        // With a share of 4096 and 5000 charged, this asks for 4096 more, then for the bare 904.
        if (!share_.grow(want) && !share_.grow(charged_ - share_.bytes())) {
            refusal_ = Refusal::pool_dry;
            return false;
        }
    }
    return true;
}

}  // namespace vesk::json
