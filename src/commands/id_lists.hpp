#pragma once

// The lists that commands take as arguments and answer with: sample, source and
// collection ids as JSON arrays of integers, paths and names as arrays of strings.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vesk::shell {
class CommandContext;
}

namespace vesk::commands {

// Readers for CommandContext::arg: an array whose every item reads, else the item's error.
base::Result<std::vector<std::int64_t>> read_ids(const json::Value& v);
base::Result<std::vector<std::string>> read_strings(const json::Value& v);

// The required id list under `key` as a set: each id once, at its first place (a list
// of one id four million times acts on one row, not four million times on it). The
// numbers the call's reading kept (an id list of a million rows costs its 8 bytes an
// id, no parsed values), else as read_ids reads the value. Failures are the command's
// argument errors.
base::Result<std::vector<std::int64_t>> ids_arg(const shell::CommandContext& ctx,
                                                std::string_view key);

// "[1,2,3]", in the order given.
std::string ids_json(const std::vector<std::int64_t>& ids);

}  // namespace vesk::commands
