#pragma once

// One value bound to, or read from, a library statement: SQLite's five storage
// classes. Filters only ever bind integers, reals and texts; writes also bind NULL
// (an absent optional value) and blobs.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::db {

using Blob = std::vector<std::uint8_t>;

struct SqlNull {
    friend bool operator==(const SqlNull&, const SqlNull&) = default;
};

using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, Blob>;

inline SqlValue sql_int(std::int64_t v) {
    return SqlValue(v);
}
inline SqlValue sql_real(double v) {
    return SqlValue(v);
}
inline SqlValue sql_text(std::string v) {
    return SqlValue(std::move(v));
}

// An absent value binds as NULL.
template <class T>
SqlValue sql_optional(const std::optional<T>& v) {
    if (!v)
        return SqlNull{};
    if constexpr (std::is_integral_v<T>)
        return SqlValue(static_cast<std::int64_t>(*v));
    else
        return SqlValue(*v);
}

}  // namespace vesk::db
