/*
 * Writes floating-point numbers as the shortest decimal text that reads back to the same value.
 * The standard library supplies the digits in scientific form; these are split into sign, digits
 * and exponent, then laid out again as plain or exponent notation. Both widths share this path and
 * differ in where plain notation ends.
 */
#include "base/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace vesk::json {
namespace {

// Lays out shortest digits d1..dn with the decimal point kk places after d1.
void lay_out(std::string& out, bool negative, std::string_view digits, int kk, int max_plain,
             int min_fraction) {
    if (negative)
        out += '-';
    const int length = static_cast<int>(digits.size());
    // 100 has digits "1" and kk 3: "1", two zeros, ".0". For doubles 1e15 (kk 16) is still plain,
    // while 1e16 (kk 17) becomes "1e16".
    if (length <= kk && kk <= max_plain) {
        // Whole number: digits, zeros, ".0".
        out.append(digits);
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= max_plain) {
        // More digits than kk are certain here, so the fraction is never empty: "125" with kk 2
        // gives "12.5".
        out.append(digits.substr(0, static_cast<std::size_t>(kk)));
        out += '.';
        out.append(digits.substr(static_cast<std::size_t>(kk)));
    } else if (min_fraction < kk && kk <= 0) {
        // For doubles 0.00001 has kk -4 and stays plain; 0.000001 has kk -5 and becomes "1e-6".
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits);
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits.substr(1));
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
}

template <class F>
void append_number(std::string& out, F value, int max_plain, int min_fraction) {
    // Negative zero compares equal to zero, so its sign has to come from signbit.
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char buffer[64];
    // Expects a finite value, whose text has the "e" part split below. Calling with F itself
    // matters: a float widened to double would show extra digits.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // text is "d[.ddd]e[+-]xx".
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = text.substr(e + 1);
    // from_chars does not accept a leading plus sign.
    if (!exp_text.empty() && exp_text.front() == '+')
        exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    lay_out(out, negative, digits, exponent + 1, max_plain, min_fraction);
}

}  // namespace

void append_f64(std::string& out, double value) {
    append_number(out, value, 16, -5);
}
void append_f32(std::string& out, float value) {
    append_number(out, value, 13, -6);
}

std::string format_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

std::string format_f32(float value) {
    std::string out;
    append_f32(out, value);
    return out;
}

}  // namespace vesk::json
