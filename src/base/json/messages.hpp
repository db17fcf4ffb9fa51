#pragma once

// The texts of reading failures, exactly as the interface shows them, and the
// command layer's wrappers around them.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace vesk::json {

// What a value is, as failures name it: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"abc\"", "sequence", "map".
std::string found_text(const Value& value);

// A text in double quotes with backslash escapes for quotes, backslashes and control
// characters ("\n", "\0", "\u{1b}"), as failures and task panics quote it.
std::string debug_quoted(std::string_view text);

std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string invalid_type(const Value& found, std::string_view expected);
// For a found-text that is not a whole value ("map" of a record form, say).
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view message);
// "command {command} missing required key {key}"
std::string missing_required_key(std::string_view command, std::string_view key);

}  // namespace vesk::json
