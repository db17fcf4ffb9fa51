#include "db/natsort.hpp"

#include <cstdint>
#include <string>

#include <sqlite3.h>

#include "db/connection.hpp"
#include "db/unicode_text.hpp"

namespace vesk::db {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool ascii_only(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::strong_ordering compare_chars(char32_t ca, char32_t cb) {
    if (ca < 0x80 && cb < 0x80) {
        const auto la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
        const auto lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
        return la <=> lb;
    }
    const std::u32string la = text::lower_char(ca);
    const std::u32string lb = text::lower_char(cb);
    return la.compare(lb) <=> 0;
}

int natsort_collate(void*, int na, const void* pa, int nb, const void* pb) {
    std::string_view a(static_cast<const char*>(pa), static_cast<std::size_t>(na));
    std::string_view b(static_cast<const char*>(pb), static_cast<std::size_t>(nb));
    std::string fixed_a, fixed_b;
    if (!ascii_only(a) && !text::is_valid_utf8(a)) {
        fixed_a = text::to_valid_utf8(a);
        a = fixed_a;
    }
    if (!ascii_only(b) && !text::is_valid_utf8(b)) {
        fixed_b = text::to_valid_utf8(b);
        b = fixed_b;
    }
    const auto order = natsort_compare(a, b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Appends `value` in UTF-8's lead-and-continuation form, which keeps the order of
// values under a plain byte comparison and never needs a separator. Values past
// the Unicode range (up to 2^21) are written the same way.
void append_ordered(std::string& out, std::uint32_t value) {
    auto put = [&](std::uint32_t byte) {
        out.push_back(static_cast<char>(byte));
    };
    if (value < 0x80) {
        put(value);
    } else if (value < 0x800) {
        put(0xC0 | (value >> 6));
        put(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        put(0xE0 | (value >> 12));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
    } else {
        put(0xF0 | (value >> 18));
        put(0x80 | ((value >> 12) & 0x3F));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
    }
}

void natsort_key_sql(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const int size = sqlite3_value_bytes(args[0]);
    const std::string key =
        natsort_key(std::string_view(text == nullptr ? "" : text, static_cast<std::size_t>(size)));
    sqlite3_result_blob(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

}  // namespace

// The key is a run of tokens, then a 0 byte, then the text's own bytes (the final
// tie-break of the comparison). A character is its lowered code points, each plus
// one, then a 0 byte, so a shorter lowered form sorts first as in the comparison.
// A digit run is the byte '0' + 1 (which sorts against any other character exactly
// as a digit does, since no other character lies between '0' and '9'), then the
// count of its digits after leading zeros in four bytes, then those digits. Equal
// tokens have equal lengths, so tokens of two keys always line up, and the final 0
// meets either another 0 or the start of a token, which is never 0.
std::string natsort_key(std::string_view text) {
    std::string fixed;
    if (!ascii_only(text) && !text::is_valid_utf8(text)) {
        fixed = text::to_valid_utf8(text);
        text = fixed;
    }
    std::string key;
    key.reserve(text.size() * 2 + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (is_digit(text[i])) {
            std::size_t end = i;
            while (end < text.size() && is_digit(text[end]))
                ++end;
            std::size_t start = i;
            while (start < end && text[start] == '0')
                ++start;
            const auto length = static_cast<std::uint32_t>(end - start);
            key.push_back(static_cast<char>('0' + 1));
            for (int shift = 24; shift >= 0; shift -= 8)
                key.push_back(static_cast<char>((length >> shift) & 0xFF));
            key.append(text.substr(start, end - start));
            i = end;
            continue;
        }
        if (byte < 0x80) {
            const unsigned lowered = (byte >= 'A' && byte <= 'Z') ? byte + 32u : byte;
            append_ordered(key, lowered + 1);
            key.push_back('\0');
            ++i;
            continue;
        }
        const char32_t c = text::next_code_point(text, i);
        for (const char32_t lowered : text::lower_char(c))
            append_ordered(key, static_cast<std::uint32_t>(lowered) + 1);
        key.push_back('\0');
    }
    key.push_back('\0');
    key.append(text);
    return key;
}

std::strong_ordering natsort_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t ea = i, eb = j;
            while (ea < a.size() && is_digit(a[ea]))
                ++ea;
            while (eb < b.size() && is_digit(b[eb]))
                ++eb;
            std::size_t sa = i, sb = j;
            while (sa < ea && a[sa] == '0')
                ++sa;
            while (sb < eb && b[sb] == '0')
                ++sb;
            if (const auto by_length = (ea - sa) <=> (eb - sb); by_length != 0)
                return by_length;
            if (const auto by_digits = a.substr(sa, ea - sa).compare(b.substr(sb, eb - sb)) <=> 0;
                by_digits != 0)
                return by_digits;
            i = ea;
            j = eb;
            continue;
        }
        const auto ba = static_cast<unsigned char>(a[i]);
        const auto bb = static_cast<unsigned char>(b[j]);
        if (ba < 0x80 && bb < 0x80) {  // the common case: two ASCII characters
            const int la = (ba >= 'A' && ba <= 'Z') ? ba + 32 : ba;
            const int lb = (bb >= 'A' && bb <= 'Z') ? bb + 32 : bb;
            if (la != lb)
                return la <=> lb;
            ++i;
            ++j;
            continue;
        }
        std::size_t ni = i, nj = j;
        const char32_t ca = text::next_code_point(a, ni);
        const char32_t cb = text::next_code_point(b, nj);
        if (const auto order = compare_chars(ca, cb); order != 0)
            return order;
        i = ni;
        j = nj;
    }
    const std::size_t left_a = a.size() - i, left_b = b.size() - j;
    if (left_a != left_b)
        return left_a <=> left_b;
    return a.compare(b) <=> 0;
}

base::Result<void> register_natsort(Connection& connection) {
    const int rc = sqlite3_create_collation_v2(connection.handle(), "NATSORT", SQLITE_UTF8, nullptr,
                                               natsort_collate, nullptr);
    if (rc != SQLITE_OK)
        return base::fail(sqlite_error(connection.handle()));
    // Deterministic and harmless, so that the schema's triggers may call it.
    const int fn = sqlite3_create_function_v2(connection.handle(), "natsort_key", 1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                              nullptr, natsort_key_sql, nullptr, nullptr, nullptr);
    if (fn != SQLITE_OK)
        return base::fail(sqlite_error(connection.handle()));
    return {};
}

}  // namespace vesk::db
