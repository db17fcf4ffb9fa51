#pragma once

// Character classes of name words (private to the module).

#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vesk::meta::detail {

inline bool is_ascii_digit(UChar32 c) {
    return c >= '0' && c <= '9';
}

// ASCII letters, or Alphabetic from U+00AA upward.
inline bool is_letter(UChar32 c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return c >= 0xAA && u_isUAlphabetic(c);
}

// ASCII digits, or Nd, Nl and No from U+00B2 upward.
inline bool is_number_char(UChar32 c) {
    if (c < 0x80)
        return is_ascii_digit(c);
    if (c < 0xB2)
        return false;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

inline bool is_word_char(UChar32 c) {
    return is_letter(c) || is_number_char(c);
}

inline bool is_token_char(UChar32 c) {
    return is_word_char(c) || c == '#' || c == 0x266D || c == 0x266F;
}

inline bool is_upper(UChar32 c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z';
    return u_isUUppercase(c);
}

inline bool is_lower(UChar32 c) {
    if (c < 0x80)
        return c >= 'a' && c <= 'z';
    return u_isULowercase(c);
}

// The next code point of s from byte i (advanced); invalid sequences give U+FFFD.
inline UChar32 next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {
        ++i;
        return byte;
    }
    auto index = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), index, static_cast<int32_t>(s.size()), c);
    i = static_cast<std::size_t>(index);
    return c < 0 ? 0xFFFD : c;
}

inline void append_code_point(std::string& out, UChar32 c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        return;
    }
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);  // c is a valid code point
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace vesk::meta::detail
