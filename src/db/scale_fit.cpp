/*
 * Scores the twelve chroma values of a feature blob against a twelve-bit scale mask and offers the
 * score to SQL. SQLite calls scale_fit_sql, which checks the argument types and hands the blob's
 * bytes to scale_fit; an empty result becomes SQL NULL, while a mask of the wrong type fails the
 * statement. No state is kept between calls, and the deterministic registration depends on that.
 */
#include "db/scale_fit.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "db/connection.hpp"

namespace vesk::db {

namespace {

constexpr std::size_t kBlobBytes = 244;
constexpr std::size_t kChromaOffset = 30 * 4;

// Joining the bytes by shifts makes the result independent of the host's byte order and of
// alignment: 00 00 80 3F gives 0x3F800000, which is 1.0f.
float read_le_float(const std::uint8_t* p) {
    const std::uint32_t bits =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return std::bit_cast<float>(bits);
}

const char* type_word(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

void scale_fit_sql(sqlite3_context* ctx, int, sqlite3_value** args) {
    const int mask_type = sqlite3_value_type(args[1]);
    if (mask_type != SQLITE_INTEGER) {
        const std::string message =
            std::string("Invalid function parameter type ") + type_word(mask_type) + " at index 1";
        // SQLite copies the message, so the local string may go out of scope afterwards.
        sqlite3_result_error(ctx, message.c_str(), -1);
        return;
    }
    const std::int64_t mask = sqlite3_value_int64(args[1]);
    // Stays empty for anything but a non-empty blob, and the length check in scale_fit then turns
    // it into NULL.
    std::span<const std::uint8_t> bytes;
    if (sqlite3_value_type(args[0]) == SQLITE_BLOB) {
        const void* p = sqlite3_value_blob(args[0]);
        const int n = sqlite3_value_bytes(args[0]);
        if (p != nullptr && n > 0)
            bytes = {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
    }
    if (const auto fit = scale_fit(bytes, mask))
        sqlite3_result_double(ctx, *fit);
    else
        sqlite3_result_null(ctx);
}

}  // namespace

std::optional<double> scale_fit(std::span<const std::uint8_t> features, std::int64_t mask) {
    const auto m = static_cast<std::uint32_t>(mask & 4095);
    if (features.size() != kBlobBytes || m == 0)
        return std::nullopt;
    float chroma[12];
    for (std::size_t k = 0; k < 12; ++k) {
        chroma[k] = read_le_float(features.data() + kChromaOffset + 4 * k);
        if (!std::isfinite(chroma[k]))
            return std::nullopt;
    }
    float total = 0.0f;
    for (float c : chroma)
        total += c;
    if (!(total > 0.0f))
        return std::nullopt;
    const int t = std::popcount(m);
    // A full mask makes even 1, and the rescaling below would divide by zero. This comes after the
    // chroma checks, so unusable chroma still gives none.
    if (t == 12)
        return 1.0;
    float selected = -0.0f;
    for (std::size_t k = 0; k < 12; ++k)
        if (m & (1u << k))
            selected += chroma[k];
    const float share = selected / total;
    const float even = static_cast<float>(t) / 12.0f;
    // With 7 pitch classes even is 7/12: a share of 1 gives 1, and a share of 0 gives -1.4, which
    // is clamped to 0.
    float r = (share - even) / (1.0f - even);
    if (r < 0.0f)
        r = 0.0f;
    if (r > 1.0f)
        r = 1.0f;
    return static_cast<double>(r);
}

base::Result<void> register_scale_fit(Connection& connection) {
    const int rc = sqlite3_create_function_v2(connection.handle(), "scale_fit", 2,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                              scale_fit_sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return base::fail(sqlite_error(connection.handle()));
    return {};
}

}  // namespace vesk::db
