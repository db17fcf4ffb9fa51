/*
 * Decodes and encodes UTF-8 by hand and leaves case mapping and character classes outside ASCII to
 * ICU. next_code_point is the one decoder: validation, repair, trimming and the UTF-16 conversion
 * step through text with it, so they agree on where an invalid sequence ends. Lower-casing goes
 * from UTF-8 to UTF-16, through ICU, and back through for_each_utf16. ASCII input takes short
 * paths without an ICU call.
 */
#include "db/unicode_text.hpp"

#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace vesk::db::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_cont(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    // Enough for any input, since a sequence never gives more UTF-16 units than it has bytes: four
    // bytes become two units, a lone bad byte becomes one.
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = next_code_point(s, pos);
        if (c >= 0x10000) {
            // Surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose
            // lower ten bits 0x200 give DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::u16string lower_utf16(const std::u16string& in) {
    // Lower-casing can lengthen a text (U+0130 becomes two characters), hence the spare units. If
    // they are not enough, ICU reports the length it needs and the second call runs with exactly
    // that.
    std::u16string out(in.size() + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                             reinterpret_cast<const UChar*>(in.data()),
                             static_cast<int32_t>(in.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), u'\0');
        status = U_ZERO_ERROR;
        n = u_strToLower(reinterpret_cast<UChar*>(out.data()), n,
                         reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                         "", &status);
    }
    // On failure the text comes back with its case unchanged, so callers get no error.
    if (U_FAILURE(status))
        return in;
    out.resize(static_cast<std::size_t>(n));
    return out;
}

template <class F>
void for_each_utf16(const std::u16string& s, F&& f) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // The bound on i + 1 comes before the read of the next unit; a surrogate without its
        // partner is passed on as it is.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00
            && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
            ++i;
        }
        f(c);
    }
}

}  // namespace

// Needs pos < s.size(), which it does not check. It moves pos by at least one byte even on invalid
// input, so the loops built on it end.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t need = 0;
    char32_t c = 0;
    // Narrowing the second byte rejects what the lead byte alone cannot: overlong forms after E0
    // and F0, surrogates after ED, and values above U+10FFFF after F4.
    unsigned char lo = 0x80, hi = 0xBF;  // valid range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF cannot start a character; each is consumed
        // alone.
        ++pos;
        return kReplacement;
    }
    std::size_t p = pos + 1;
    // The byte that breaks a sequence is left for the next call: E2 82 41 gives one U+FFFD and
    // then 'A'.
    for (std::size_t k = 0; k < need; ++k, ++p) {
        if (p >= s.size()) {
            pos = p;
            return kReplacement;
        }
        const auto b = static_cast<unsigned char>(s[p]);
        const bool ok = k == 0 ? (b >= lo && b <= hi) : is_cont(b);
        if (!ok) {
            pos = p;  // the maximal subpart ends before this byte
            return kReplacement;
        }
        // Six bits per continuation byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    pos = p;
    return c;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        // Length alone would not tell the two apart: F0 90 80 at the end of the text is also three
        // bytes and invalid, so the bytes are compared too.
        if (next_code_point(s, pos) == kReplacement) {
            // A genuine U+FFFD is three bytes EF BF BD.
            if (pos - start != 3 || s.substr(start, 3) != "\xEF\xBF\xBD")
                return false;
        }
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size())
        append_utf8(out, next_code_point(s, pos));
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The character is mapped without neighbours, so a capital sigma gives the ordinary small sigma
// here, while to_lower can give the final form at the end of a word.
std::u32string lower_char(char32_t c) {
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z')
            c += 32;
        return std::u32string(1, c);
    }
    std::string utf8;
    append_utf8(utf8, c);
    std::u32string out;
    for_each_utf16(lower_utf16(to_utf16(utf8)), [&](char32_t l) { out.push_back(l); });
    return out;
}

std::string to_lower(std::string_view s) {
    bool ascii = true;
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(s);
        for (char& ch : out)
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch + 32);
        return out;
    }
    std::string out;
    for_each_utf16(lower_utf16(to_utf16(s)), [&](char32_t c) { append_utf8(out, c); });
    return out;
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The general category is asked only for numbers, which the Alphabetic property mostly leaves
    // out.
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC))
        return true;
    const auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) {
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string_view trim_white(std::string_view s) {
    // Leading: decode forward.
    std::size_t start = 0;
    while (start < s.size()) {
        // Decoding moves its position even past a character that must stay, so it works on a copy
        // and start follows only after white space.
        std::size_t next = start;
        if (!is_white_space(next_code_point(s, next)))
            break;
        start = next;
    }
    // Trailing: find the last non-white character by walking forward.
    std::size_t end = start, pos = start;
    // In " a b " start is 1 and end moves to 2 and then 4, giving "a b"; the inner space is kept
    // because a later character moves end past it. A text of only white space leaves end at start
    // and gives an empty view.
    while (pos < s.size()) {
        const char32_t c = next_code_point(s, pos);
        if (!is_white_space(c))
            end = pos;
    }
    return s.substr(start, end - start);
}

}  // namespace vesk::db::text
