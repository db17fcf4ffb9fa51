#pragma once

// How much memory parsed values may hold. A text's parsed form can cost many times the
// text (a one-letter string takes four bytes as sent and eighty as a value in an array),
// so a parse that builds values for a text from outside draws what they cost, as it
// builds them, from a budget: a most for that parse, taken from a pool that the parses
// holding values at once share. The values' cost is reckoned from what they ask of the
// heap, not measured.

#include <atomic>
#include <cstddef>

namespace vesk::json {

// Bytes the parses running at once may hold together.
class ParsePool {
  public:
    explicit ParsePool(std::size_t bytes) : left_(bytes) {}
    ParsePool(const ParsePool&) = delete;
    ParsePool& operator=(const ParsePool&) = delete;

    // Takes `n` bytes when that many are left; false leaves the pool as it was.
    bool take(std::size_t n);
    void give(std::size_t n);
    std::size_t left() const { return left_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::size_t> left_;
};

// One parse's share of a pool: it may hold at most `most` bytes, drawn from the pool a
// step at a time as it grows, and gives all of it back when it goes (with the values it
// paid for, whose owner keeps it).
class ParseBudget {
  public:
    enum class Refusal {
        none,
        too_large,  // the parse would hold more than its most
        pool_dry,   // the pool has not enough left for it
    };

    ParseBudget(ParsePool& pool, std::size_t most) : pool_(pool), most_(most) {}
    ~ParseBudget();
    ParseBudget(const ParseBudget&) = delete;
    ParseBudget& operator=(const ParseBudget&) = delete;

    // Counts `n` more bytes. False, with the refusal set, when they do not fit; every
    // charge after a refusal fails too.
    bool charge(std::size_t n);
    Refusal refusal() const { return refusal_; }
    std::size_t charged() const { return charged_; }

  private:
    ParsePool& pool_;
    const std::size_t most_;
    std::size_t charged_ = 0;
    std::size_t taken_ = 0;  // from the pool: the charge rounded up to whole steps
    Refusal refusal_ = Refusal::none;
};

}  // namespace vesk::json
