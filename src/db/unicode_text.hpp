#pragma once

// The few Unicode rules the library's text handling needs: UTF-8 decoding with
// U+FFFD for invalid bytes, full lower-casing, and the alphanumeric and white-space
// classes used to split search words and clean tags.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk::db::text {

// Decodes the character at `pos` and advances `pos` past it. An invalid sequence
// (each maximal invalid subpart) decodes as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& pos);

bool is_valid_utf8(std::string_view s);
// `s` with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

void append_utf8(std::string& out, char32_t c);

// The full lower-case mapping of one character (may be several characters).
std::u32string lower_char(char32_t c);
// Full lower-casing of a whole text (context rules such as a final sigma apply).
std::string to_lower(std::string_view s);

// Letters (Alphabetic) and numbers (decimal digits, letter numbers, other numbers).
bool is_alphanumeric(char32_t c);
// The White_Space property.
bool is_white_space(char32_t c);

// `s` without white space at either end.
std::string_view trim_white(std::string_view s);

}  // namespace vesk::db::text
