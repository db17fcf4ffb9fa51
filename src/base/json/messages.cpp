/*
 * Builds the error texts for values that don't fit what a reader expected. A parsed value is first
 * turned into a short description of what was found, and the message functions join that with the
 * expectation. Variants ending in `_text` take a ready description, and the others produce it from
 * the value and call them. Nothing is kept between calls. Names and expectations are inserted as
 * given, without escaping; string values are quoted.
 */
#include "base/json/messages.hpp"

#include <nlohmann/json.hpp>

#include "base/json/number_format.hpp"
#include "base/json/writer.hpp"

namespace vesk::json {

std::string debug_quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text, QuoteForm::debug);
    return out;
}

namespace {

// A found float reads as the writer writes it: "2.0", "1e20".
std::string float_text(double v) {
    return format_f64(v);
}

}  // namespace

// Numbers, booleans and strings are shown with their value, containers by kind alone. get_ref
// needs the exact stored type, so each case must ask for the type its tag stands for.
std::string found_text(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return value.get_ref<const bool&>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_integer:
            return "integer `" + std::to_string(value.get_ref<const std::int64_t&>()) + "`";
        // Unsigned numbers have their own case so that those above the signed 64-bit maximum print
        // in full; the text doesn't tell the two kinds apart.
        case Value::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get_ref<const std::uint64_t&>()) + "`";
        case Value::value_t::number_float:
            return "floating point `" + float_text(value.get_ref<const double&>()) + "`";
        case Value::value_t::string:
            return "string " + debug_quoted(value.get_ref<const std::string&>());
        case Value::value_t::array:
            return "sequence";
        case Value::value_t::object:
            return "map";
        case Value::value_t::binary:
            return "byte array";
        case Value::value_t::discarded:
            // A discarded value reads as "null", through the return after the switch.
            break;
    }
    return "null";
}

std::string missing_field(std::string_view field) {
    return "missing field `" + std::string(field) + "`";
}

std::string duplicate_field(std::string_view field) {
    return "duplicate field `" + std::string(field) + "`";
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

// Integer 5 where "a string" was expected gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const Value& found, std::string_view expected) {
    return invalid_type_text(found_text(found), expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
    return invalid_value_text(found_text(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// The wording depends on the count: one name stands alone, two are joined by "or", and three or
// more become a list such as "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
    // Built by append: GCC 12 at -O3 reports a false -Wrestrict on "`" + std::string.
    auto tick = [](std::string_view n) {
        std::string t;
        t.reserve(n.size() + 2);
        t.push_back('`');
        t.append(n);
        t.push_back('`');
        return t;
    };
    switch (names.size()) {
        case 0:
            return "there are no variants";
        case 1:
            return tick(names[0]);
        case 2:
            return tick(names[0]) + " or " + tick(names[1]);
        default:
            break;
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += tick(names[i]);
    }
    return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    // Handled here because the general form puts "expected" before the names, which would read
    // "expected there are no variants".
    if (names.empty()) {
        return "unknown variant `" + std::string(name) + "`, there are no variants";
    }
    return "unknown variant `" + std::string(name) + "`, expected " + expected_names(names);
}

// The command comes first in the parameters but second in the text. Both are string views, so
// swapped arguments would compile and give a misleading message.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view message) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command)
           + "`: " + std::string(message);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace vesk::json
