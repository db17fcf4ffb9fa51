#pragma once

// The parsed JSON value that readers walk, and the two text parsers. Parsing is
// nlohmann's; reading and writing records is ours (read.hpp, writer.hpp).

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"

namespace vesk::json {

using Value = ::nlohmann::json;

// Nesting deeper than this is refused: the page can send any JSON at all.
inline constexpr std::size_t kMaxDepth = 128;

enum class DuplicateKeys {
    kLastWins,  // command arguments and texts that tolerate repeats
    kFail,      // stored record texts: a repeated key is an error
};

// Parses one JSON value; white space may surround it, anything else after it fails.
// A repeated key (with kFail) fails with "duplicate field `key`"; a non-finite number
// and nesting deeper than kMaxDepth fail too.
base::Result<Value> parse_text(std::string_view text,
                               DuplicateKeys duplicates = DuplicateKeys::kLastWins);

}  // namespace vesk::json
