#include "db/natsort.hpp"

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

}  // namespace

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
    return {};
}

}  // namespace vesk::db
