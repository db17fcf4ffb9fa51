#include "base/json/parse_budget.hpp"

#include <algorithm>

namespace vesk::json {
namespace {

// What a budget takes from its pool at a time: the pool's counter is shared by every
// parse running, so it is not touched for each value.
constexpr std::size_t kStep = 256 * 1024;

}  // namespace

bool ParsePool::take(std::size_t n) {
    std::size_t left = left_.load(std::memory_order_relaxed);
    do {
        if (left < n)
            return false;
    } while (!left_.compare_exchange_weak(left, left - n, std::memory_order_relaxed));
    return true;
}

void ParsePool::give(std::size_t n) {
    left_.fetch_add(n, std::memory_order_relaxed);
}

ParseBudget::~ParseBudget() {
    pool_.give(taken_);
}

bool ParseBudget::charge(std::size_t n) {
    if (refusal_ != Refusal::none)
        return false;
    if (n > most_ - charged_) {
        refusal_ = Refusal::too_large;
        return false;
    }
    charged_ += n;
    if (charged_ > taken_) {
        const std::size_t want = std::min(most_, (charged_ / kStep + 1) * kStep) - taken_;
        if (!pool_.take(want)) {
            refusal_ = Refusal::pool_dry;
            return false;
        }
        taken_ += want;
    }
    return true;
}

}  // namespace vesk::json
