#pragma once

// One call from the page, as a host hands it over: the command name, the argument
// object, the label of the calling window, and the reply.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/integer_lists.hpp"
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

// What the values read from one call may cost in memory (reckoned as the heap holds
// them, see json::ParseBudget), and all the calls whose values are held at once: a call
// of the largest body, 16 MiB, then holds at most about six times its size in values,
// and the command threads together a bounded amount, whatever the calls hold. The page's
// largest calls, id lists of every row of a library, are charged 24 bytes an id.
inline constexpr std::size_t kCallValuesMost = 96u << 20;
inline constexpr std::size_t kCallValuesPool = 768u << 20;

// A call as the page sends it, the text {"cmd": NAME, "args": {...}}: the name (empty
// when it is missing or no string) and the arguments (an empty object when absent or
// null; none when the text is no JSON object), their integer arrays as numbers. The
// window and the reply are the host's. The values are charged to a budget of
// kCallValuesMost drawn from the pool of kCallValuesPool, held until the arguments
// and lists go. A call too large for its budget, for what is left of the pool or for
// the memory left keeps only its name (when it comes before the arguments, as the page
// sends it) and the refusal that says so. Never throws.
Call read_call_message(std::string_view text) noexcept;

}  // namespace vesk::shell
