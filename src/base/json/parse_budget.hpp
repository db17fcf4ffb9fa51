#pragma once

// How much memory parsed values may hold. A text's parsed form can cost many times the
// text (a one-letter string takes four bytes as sent and eighty as a value in an array),
// so a parse that builds values for a text from outside draws what they cost, as it
// builds them, from a budget: a most for that parse, within a share taken up front from
// a pool that everything held for outside texts at once shares. The values' cost is
// reckoned from what they ask of the heap, not measured.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vesk::json {

// Bytes the shares taken at once may hold together.
class ParsePool {
  public:
    // `on_large_give`, when given, runs after a give of `large` bytes or more (to hand
    // freed memory back to the system).
    explicit ParsePool(std::size_t bytes, std::size_t large = 0, void (*on_large_give)() = nullptr)
        : left_(bytes), large_(large), on_large_give_(on_large_give) {}
    ParsePool(const ParsePool&) = delete;
    ParsePool& operator=(const ParsePool&) = delete;

    // Takes `n` bytes when that many are left; false leaves the pool as it was.
    bool take(std::size_t n);
    // `freed`: the memory they stood for has gone back to the heap (not a share given
    // back unused).
    void give(std::size_t n, bool freed = true);
    std::size_t left() const { return left_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::size_t> left_;
    const std::size_t large_;
    void (*const on_large_give_)();
};

// Bytes taken from a pool, given back when the share goes.
class PoolShare {
  public:
    PoolShare() = default;
    // `bytes` from `pool`, or none when it has not that many left.
    static std::optional<PoolShare> take(ParsePool& pool, std::size_t bytes);
    ~PoolShare() { shrink_to(0, true); }
    PoolShare(PoolShare&& other) noexcept;
    PoolShare& operator=(PoolShare&& other) noexcept;
    PoolShare(const PoolShare&) = delete;
    PoolShare& operator=(const PoolShare&) = delete;

    std::size_t bytes() const { return bytes_; }
    // Takes `n` more from the same pool; false when it has not that many left.
    bool grow(std::size_t n);
    // Gives back all but `keep` bytes (`freed` as ParsePool::give says).
    void shrink_to(std::size_t keep, bool freed = false);

  private:
    PoolShare(ParsePool& pool, std::size_t bytes) : pool_(&pool), bytes_(bytes) {}
    ParsePool* pool_ = nullptr;
    std::size_t bytes_ = 0;
};

// One parse's budget: it may hold at most `most` bytes, charged against the share it
// was given; a parse that outgrows its share takes more from the share's pool, as much
// again at a time. settle() gives back what the parse did not use, and the rest goes
// back when the budget goes (with the values it paid for, whose owner keeps it).
class ParseBudget {
  public:
    enum class Refusal {
        none,
        too_large,  // the parse would hold more than its most
        pool_dry,   // the pool has not enough left for it
    };

    ParseBudget(PoolShare share, std::size_t most) : share_(std::move(share)), most_(most) {}
    ParseBudget(ParseBudget&&) noexcept = default;
    ParseBudget(const ParseBudget&) = delete;
    ParseBudget& operator=(const ParseBudget&) = delete;

    // Counts `n` more bytes. False, with the refusal set, when they do not fit; every
    // charge after a refusal fails too.
    bool charge(std::size_t n);
    Refusal refusal() const { return refusal_; }
    std::size_t charged() const { return charged_; }
    std::size_t share() const { return share_.bytes(); }
    // The parse is over: the share keeps only what it charged, giving back the rest
    // unused.
    void settle() { share_.shrink_to(charged_); }

  private:
    PoolShare share_;
    std::size_t most_;
    std::size_t charged_ = 0;
    Refusal refusal_ = Refusal::none;
};

// Parses one JSON value as parse_text does, a text from outside: its values charged to
// `budget`, whose refusal fails the parse.
base::Result<Value> parse_text_within(std::string_view text, ParseBudget& budget);

}  // namespace vesk::json
