#pragma once

// Natural ordering of names as people read them: "kick 2" before "kick 10", letter
// case ignored until the very end, so that only identical texts compare equal.
// Registered on every connection as the collation "NATSORT" and used directly to
// sort lists in memory.

#include <compare>
#include <string_view>

#include "base/result.hpp"

namespace vesk::db {

class Connection;

// Both texts must be valid UTF-8 (the collation replaces invalid bytes first).
std::strong_ordering natsort_compare(std::string_view a, std::string_view b);

base::Result<void> register_natsort(Connection& connection);

}  // namespace vesk::db
