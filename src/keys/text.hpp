#pragma once

// Unicode text helpers for names (UTF-8 in and out). Bytes that are not valid UTF-8
// read as U+FFFD, so no name can make a parser fail.

#include <string>
#include <string_view>

namespace vesk::keys {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Full Unicode lower case (root locale).
std::string lower_text(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string trim_text(std::string_view text);

}  // namespace vesk::keys
