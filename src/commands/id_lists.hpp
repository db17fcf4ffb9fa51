#pragma once

// The lists that commands take as arguments and answer with: sample, source and
// collection ids as JSON arrays of integers, paths and names as arrays of strings.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vesk::commands {

// Readers for CommandContext::arg: an array whose every item reads, else the item's error.
base::Result<std::vector<std::int64_t>> read_ids(const json::Value& v);
base::Result<std::vector<std::string>> read_strings(const json::Value& v);

// "[1,2,3]", in the order given.
std::string ids_json(const std::vector<std::int64_t>& ids);

}  // namespace vesk::commands
