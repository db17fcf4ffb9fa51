/*
 * Cleans, lower-cases and trims UTF-8 text, with ICU doing the Unicode work. Pure ASCII takes a
 * short path in valid_utf8 and lower_text, while trim_text works on the output of valid_utf8.
 */
#include "keys/text.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vesk::keys {
namespace {

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

void append_utf8(std::string& out, UChar32 c) {
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);  // c is a valid code point
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    if (is_ascii(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves i past what it read even when the bytes are malformed, so the loop ends; a
        // negative c marks such a sequence.
        U8_NEXT(s, i, length, c);
        append_utf8(out, c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::string lower_text(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // Malformed bytes turn into U+FFFD in the conversion to UTF-16, and the result may differ in
    // length from the input.
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string trim_text(std::string_view text) {
    // Both scans and the final cut use offsets into this repaired copy, not into the input, whose
    // length may differ.
    const std::string valid = valid_utf8(text);
    const auto* s = reinterpret_cast<const uint8_t*>(valid.data());
    const auto length = static_cast<int32_t>(valid.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        if (!u_isUWhiteSpace(c))
            break;
        start = next;
    }
    // For text that is all white space start has reached length, so the backward scan is skipped
    // and the result is empty.
    int32_t end = length;
    while (end > start) {
        int32_t prev = end;
        UChar32 c = 0;
        // U8_PREV moves prev to the start of the character before it; end follows only if that
        // character is white space.
        U8_PREV(s, 0, prev, c);
        if (!u_isUWhiteSpace(c))
            break;
        end = prev;
    }
    return valid.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace vesk::keys
