#include "base/json/parse_budget.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/integer_lists.hpp"

namespace vesk::json {
namespace {

// {"args": {"list": [ITEM, ITEM, ...]}} with `n` items.
std::string call_of(std::size_t n, const std::string& item) {
    std::string text = R"({"args": {"list": [)";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            text += ',';
        text += item;
    }
    return text + "]}}";
}

// A parse draws what its values cost from its budget and stops at its first refusal:
// past its own most, or past what its pool has left. Whatever it drew goes back to the
// pool with it.
TEST(ParseBudget, AParseHoldsNoMoreThanItsShare) {
    using Refusal = ParseBudget::Refusal;
    struct Case {
        const char* what;
        std::string text;
        std::size_t most;
        std::size_t pool;
        Refusal refusal;
        std::size_t least_charged;  // what the values cost at least, when they fit
    };
    const std::size_t n = 10'000;
    const Case cases[] = {
        // A one-letter string: its std::string's block and its slot in the array.
        {"short strings", call_of(n, R"("a")"), 4u << 20, 64u << 20, Refusal::none, n * 80},
        {"long strings", call_of(n, '"' + std::string(100, 'x') + '"'), 4u << 20, 64u << 20,
         Refusal::none, n * 190},
        {"empty arrays", call_of(n, "[]"), 4u << 20, 64u << 20, Refusal::none, n * 64},
        {"objects", call_of(n, R"({"id": 1})"), 4u << 20, 64u << 20, Refusal::none, n * 160},
        // Kept as numbers: 8 bytes, three times over while the list grows.
        {"integers", call_of(n, "123"), 4u << 20, 64u << 20, Refusal::none, n * 24},
        {"past the most", call_of(n, R"("a")"), 64u << 10, 64u << 20, Refusal::too_large, 0},
        {"integers past the most", call_of(n, "1"), 64u << 10, 64u << 20, Refusal::too_large, 0},
        {"past the pool", call_of(n, R"("a")"), 4u << 20, 256u << 10, Refusal::pool_dry, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParsePool pool(c.pool);
        {
            // A small share up front: the parse takes the rest it needs from the pool.
            ParseBudget budget(*PoolShare::take(pool, 4096), c.most);
            IntegerLists lists;
            auto parsed = parse_text_lifting_integer_lists(c.text, "args", lists, &budget);
            EXPECT_EQ(budget.refusal(), c.refusal);
            EXPECT_EQ(parsed.has_value(), c.refusal == Refusal::none);
            EXPECT_LE(budget.charged(), c.most);
            EXPECT_GE(budget.charged(), c.least_charged);
            EXPECT_LE(pool.left(), c.pool - std::min(c.pool, budget.charged()));
        }
        EXPECT_EQ(pool.left(), c.pool);
    }
}

// Two parses of one pool: the second finds too little left while the first holds its
// values, and its whole share once the first has gone. A settled parse keeps only what
// its values cost of the share it took.
TEST(ParseBudget, ParsesShareTheirPool) {
    ParsePool pool(5u << 20);
    std::optional<ParseBudget> first;
    first.emplace(*PoolShare::take(pool, 4u << 20), 4u << 20);
    IntegerLists lists;
    ASSERT_TRUE(parse_text_lifting_integer_lists(call_of(20'000, R"("a")"), "args", lists,
                                                 &*first));  // about 1.9 MB
    EXPECT_EQ(pool.left(), 1u << 20);
    first->settle();
    EXPECT_EQ(pool.left(), (5u << 20) - first->charged());
    const std::string second_text = call_of(40'000, R"("a")");  // about 3.8 MB
    for (const bool first_holds : {true, false}) {
        SCOPED_TRACE(first_holds ? "while the first holds" : "once the first has gone");
        if (!first_holds)
            first.reset();
        ParseBudget second(*PoolShare::take(pool, 0), 4u << 20);
        (void)parse_text_lifting_integer_lists(second_text, "args", lists, &second);
        EXPECT_EQ(second.refusal(),
                  first_holds ? ParseBudget::Refusal::pool_dry : ParseBudget::Refusal::none);
    }
    EXPECT_EQ(pool.left(), 5u << 20);
}

}  // namespace
}  // namespace vesk::json
