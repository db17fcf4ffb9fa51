#pragma once

// One call from the page, as a host hands it over: the command name, the argument
// object, the label of the calling window, and the reply.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/integer_lists.hpp"
#include "base/json/parse_budget.hpp"
#include "base/json/value.hpp"
#include "shell/reply.hpp"

namespace vesk::shell {

struct Call {
    std::string command;
    std::shared_ptr<const json::Value> args;  // the argument object; null when none came
    // Arguments that are arrays of integers (id lists), kept as numbers and left out
    // of `args`; CommandContext reads them in either place. Null when there are none.
    std::shared_ptr<json::IntegerLists> integer_lists;
    // Set when the call could not be read for want of memory, or holds more than a
    // call may: the dispatcher answers it with this sentence instead of running the
    // command.
    std::optional<std::string> refusal;
    std::string window = "main";
    Reply reply;
};

// What one call's values may cost in memory (reckoned as the heap holds them, see
// json::ParseBudget), and what every call in flight holds at once, the texts of their
// bodies and their values together: a call of the largest body, 16 MiB, then holds at
// most about six times its size in values, and the calls together a bounded amount,
// whatever they hold. The page's largest calls, id lists of every row of a library,
// are charged 24 bytes an id.
inline constexpr std::size_t kCallValuesMost = 96u << 20;
inline constexpr std::size_t kCallValuesPool = 768u << 20;
// A call whose text is at most this long is small (every call the page makes but the
// ones that name thousands of rows): it draws first from a reserve that larger calls
// never touch, so a flood of large calls never refuses it.
inline constexpr std::size_t kSmallCallText = 64u << 10;
inline constexpr std::size_t kSmallCallsReserve = 64u << 20;

// One call's share of the calls' memory, taken before its text is read, all of it at
// once: the text's bytes, and a budget for its values reckoned from the text's length
// (as much as the costliest text of that length would take, within kCallValuesMost).
struct CallMemory {
    json::PoolShare text;
    json::ParseBudget values;
};

// The share of a call whose text may hold `text_bytes`; none when what is left cannot
// hold it: the call is then refused with kCallsBusy before its text is read. When
// large shares are given back with their memory freed, the freed heap goes back to the
// system.
std::optional<CallMemory> reserve_call_memory(std::size_t text_bytes) noexcept;
// What is left of the pool that calls other than small ones draw from.
std::size_t call_memory_left() noexcept;

// A call as the page sends it, the text {"cmd": NAME, "args": {...}}: the name (empty
// when it is missing or no string) and the arguments (an empty object when absent or
// null; none when the text is no JSON object), their integer arrays as numbers. The
// window and the reply are the host's. The values are charged to `values`, which they
// keep until the arguments and lists go. A call too large for its budget, for what is
// left of the pool or for the memory left keeps only its name (when it comes before
// the arguments, as the page sends it) and the refusal that says so. Never throws.
Call read_call_message(std::string_view text, json::ParseBudget values) noexcept;
// The same with a share reserved for the text as it is (kCallsBusy when none is left).
Call read_call_message(std::string_view text) noexcept;

}  // namespace vesk::shell
