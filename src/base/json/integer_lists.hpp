#pragma once

// Reading a JSON text whose long arrays of integers (a call's id lists) go straight
// into numbers: 8 bytes an item, where a parsed array costs 16 a value and half as
// much again while it grows.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/parse_budget.hpp"
#include "base/json/value.hpp"

namespace vesk::json {

// Arrays of integers held as numbers, by key.
using IntegerLists = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;

// parse_text (a repeated key: the last wins), except that each array of integers (all
// within i64) directly under a key of the top-level object's member `holder` is read
// straight into `lists` and left out of the value. Any other array there stays in the
// value, as parse_text would build it. `lists` starts empty. Every value and number
// read is charged to `budget` when given (a number 24 bytes, three times its size, as
// its list holds it while it grows), and the parse fails at its first refusal.
// Throws std::bad_alloc when memory runs out.
base::Result<Value> parse_text_lifting_integer_lists(std::string_view text, std::string_view holder,
                                                     IntegerLists& lists,
                                                     ParseBudget* budget = nullptr);

}  // namespace vesk::json
