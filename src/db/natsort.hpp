#pragma once

// Natural ordering of names as people read them: "kick 2" before "kick 10", letter
// case ignored until the very end, so that only identical texts compare equal.
// Registered on every connection as the collation "NATSORT" and used directly to
// sort lists in memory. `natsort_key` gives the same order as bytes compared
// plainly, so that stored keys can be indexed in a file any SQLite tool reads.

#include <compare>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesk::db {

class Connection;

// Both texts must be valid UTF-8 (the collation replaces invalid bytes first).
std::strong_ordering natsort_compare(std::string_view a, std::string_view b);

// A byte string whose plain (memcmp, then length) order is natsort_compare's order
// of the texts; invalid UTF-8 is replaced first, as the collation does.
std::string natsort_key(std::string_view text);

// Registers the collation "NATSORT" and the SQL function natsort_key(text) -> blob
// (NULL for NULL).
base::Result<void> register_natsort(Connection& connection);

}  // namespace vesk::db
