/*
 * Builds compact JSON by appending to one string, with a single flag that says whether a comma is
 * due before the next item. Values and keys ask for the comma first; a finished value sets the
 * flag, while an opening bracket or a key clears it. Nesting is not tracked, so the caller must
 * pair begin and end calls and give a key before each value in an object. Quoted text is escaped
 * byte by byte, and in the JSON form bytes from 0x80 up are checked as UTF-8 sequences and
 * replaced where invalid.
 */
#include "base/json/writer.hpp"

#include <cmath>

#include "base/json/number_format.hpp"

namespace vesk::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[i], or 0 when it is invalid; on 0,
// *skip holds how many bytes form the invalid part (the maximal subpart, at least 1).
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t* skip) {
    // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers.
    const auto byte = [&](std::size_t k) {
        return static_cast<unsigned char>(text[k]);
    };
    const unsigned char lead = byte(i);
    *skip = 1;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    // Bounds for the second byte only; some lead bytes narrow them below.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A smaller second byte would be an overlong form of a character that fits two bytes.
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        // Anything higher would pass U+10FFFF, the last code point.
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // A stray continuation byte or a byte that never leads a sequence; one byte is skipped.
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // The text ends inside the sequence: F0 9F 8E at the end gives a skip of 3, so the three
        // bytes become one U+FFFD.
        if (i + k >= text.size()) {
            *skip = k;
            return 0;
        }
        const unsigned char c = byte(i + k);
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xBF;
        // The offending byte is not part of the skip, since it may begin something valid: in E2 82
        // 41 the skip is 2 and the "A" survives.
        if (c < lo || c > hi) {
            *skip = k;
            return 0;
        }
    }
    return length;
}

// Appends the sequence at text[i], or U+FFFD for the invalid part there; returns where
// the next one begins.
std::size_t append_utf8_at(std::string& out, std::string_view text, std::size_t i) {
    // Both returns move at least one byte forward, which is what ends the callers' loops.
    std::size_t skip = 1;
    const std::size_t length = utf8_sequence(text, i, &skip);
    if (length == 0) {
        out += kReplacement;
        return i + skip;
    }
    out.append(text.substr(i, length));
    return i + length;
}

constexpr char kHex[] = "0123456789abcdef";

// One byte that stands alone inside the quotes (one below 0x80, or any in the debug
// form): quotes, backslashes and control characters escaped in the form's way,
// everything else as it is.
void append_byte(std::string& out, unsigned char c, QuoteForm form) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    if (form == QuoteForm::json) {
        if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
        return;
    }
    if (c == '\0') {
        out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
        out += "\\u{";
        if (c >= 0x10)
            out += kHex[c >> 4];
        out += kHex[c & 0xF];
        out += '}';
    } else {
        out += static_cast<char>(c);
    }
}

}  // namespace

void append_quoted(std::string& out, std::string_view text, QuoteForm form) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The debug form takes each byte alone, so invalid UTF-8 passes through unchanged.
        if (c < 0x80 || form == QuoteForm::debug) {
            append_byte(out, c, form);
            ++i;
        } else {
            i = append_utf8_at(out, text, i);
        }
    }
    out += '"';
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    // Enough for valid text; each replacement takes three bytes and may make the string grow.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size())
        i = append_utf8_at(out, text, i);
    return out;
}

void Writer::separate() {
    if (need_comma_)
        out_ += ',';
}

void Writer::begin_object() {
    separate();
    out_ += '{';
    need_comma_ = false;
}

// The closed object is itself a finished value of its parent, so setting the flag is right at any
// depth, even after an empty object. That is why no stack of flags is needed.
void Writer::end_object() {
    out_ += '}';
    need_comma_ = true;
}

void Writer::begin_array() {
    separate();
    out_ += '[';
    need_comma_ = false;
}

void Writer::end_array() {
    out_ += ']';
    need_comma_ = true;
}

void Writer::key(std::string_view name) {
    separate();
    append_quoted(out_, name);
    out_ += ':';
    // The value follows the colon directly; with the flag still set it would get a comma.
    need_comma_ = false;
}

void Writer::null() {
    raw("null");
}

void Writer::boolean(bool value) {
    raw(value ? "true" : "false");
}

void Writer::integer(std::int64_t value) {
    raw(std::to_string(value));
}

void Writer::unsigned_integer(std::uint64_t value) {
    raw(std::to_string(value));
}

void Writer::f64(double value) {
    // JSON has no infinity or NaN. This comes before separate() because null() writes its own
    // comma.
    if (!std::isfinite(value))
        return null();
    separate();
    append_f64(out_, value);
    need_comma_ = true;
}

void Writer::f32(float value) {
    if (!std::isfinite(value))
        return null();
    separate();
    append_f32(out_, value);
    need_comma_ = true;
}

void Writer::string(std::string_view text) {
    separate();
    append_quoted(out_, text);
    need_comma_ = true;
}

// Copied unescaped and unchecked. Literals and integers pass through here to share the comma
// handling.
void Writer::raw(std::string_view json_text) {
    separate();
    out_ += json_text;
    need_comma_ = true;
}

void Writer::strings(const std::vector<std::string>& texts) {
    begin_array();
    for (const auto& t : texts)
        string(t);
    end_array();
}

}  // namespace vesk::json
