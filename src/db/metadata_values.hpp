#pragma once

// How the fields of a ResolvedMetadata bind to the sample row's columns (private to
// the module): a key binds pitch class and mode as integers, both NULL without one.

#include "db/sql_value.hpp"
#include "meta/resolved_metadata.hpp"

namespace vesk::db::detail {

inline SqlValue key_pc_value(const meta::ResolvedMetadata& m) {
    if (m.key_mode == 255)
        return SqlNull{};
    return sql_int(m.key_pc);
}

inline SqlValue key_mode_value(const meta::ResolvedMetadata& m) {
    if (m.key_mode == 255)
        return SqlNull{};
    return sql_int(m.key_mode);
}

}  // namespace vesk::db::detail
