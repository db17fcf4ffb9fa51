#pragma once

// The program's key-value settings. A missing row means the owner's default.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesk::db {

struct Db;

// Never fails: a setting that can't be read reads as its default (none).
std::optional<std::string> get_setting(Db& db, std::string_view key);

// No value deletes the row.
base::Result<void> set_setting(Db& db, std::string_view key,
                               const std::optional<std::string>& value);

}  // namespace vesk::db
