/*
 * Reads keys from text in two notations, Camelot codes and note names, and reduces both to a mode
 * and a pitch class. parse_key_name takes a letter, then an accidental, and hands whatever is left
 * to mode_from_suffix, which must know all of it or the name is refused. parse_key_text trims its
 * input and tries both notations, more leniently about lower case than parse_key_name.
 */
#include "keys/key_names.hpp"

#include <string>

#include "keys/text.hpp"

namespace vesk::keys {
namespace {

constexpr std::string_view kSharpSign = "\u266F";
constexpr std::string_view kFlatSign = "\u266D";

int letter_value(char upper) {
    switch (upper) {
        case 'A':
            return 9;
        case 'B':
            return 11;
        case 'C':
            return 0;
        case 'D':
            return 2;
        case 'E':
            return 4;
        case 'F':
            return 5;
        case 'G':
            return 7;
        default:
            return -1;
    }
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// In C++ the remainder of a negative number is not positive, hence the second step: C flat, -1,
// becomes 11, and B sharp, 12, becomes 0.
std::uint8_t pitch_class(int offset) {
    return static_cast<std::uint8_t>(((offset % 12) + 12) % 12);
}

// "8A", "+12B": the number 1..12 before a final A (minor) or B (major).
std::optional<Key> parse_camelot(std::string_view text) {
    if (text.size() < 2)
        return std::nullopt;
    const char last = ascii_upper(text.back());
    if (last != 'A' && last != 'B')
        return std::nullopt;
    std::string_view number = text.substr(0, text.size() - 1);
    bool negative = false;
    if (number.front() == '+' || number.front() == '-') {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    if (number.empty() || number.size() > 9)  // longer digit runs are far above 12
        return std::nullopt;
    int n = 0;
    for (char c : number) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (negative || n < 1 || n > 12)
        return std::nullopt;
    // One step in the number is a fifth, 7 semitones: 8A gives 57, which wraps to 9 (A), and 8B
    // gives 60, which wraps to 0 (C).
    if (last == 'A')
        return Key{kMinor, pitch_class(7 * n + 1)};
    return Key{kMajor, pitch_class(7 * n + 4)};
}

}  // namespace

std::uint8_t mode_from_suffix(std::string_view text) {
    if (text.empty())
        return kNoModeWord;
    // Case matters only for a single letter, so this test must run before the lower-casing below.
    if (text.size() == 1) {
        if (text == "m")
            return kMinorWord;
        if (text == "M")
            return kNotModeWord;
    }
    std::string word(text);
    for (char& c : word)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // "min9" becomes "min", while "7" becomes empty, matches no word and is refused; that is why
    // "C7" is no key.
    while (!word.empty() && word.back() >= '0' && word.back() <= '9')
        word.pop_back();
    if (word == "m" || word == "mi" || word == "min" || word == "moll" || word == "minor")
        return kMinorWord;
    if (word == "ma" || word == "maj" || word == "dur" || word == "major")
        return kMajorWord;
    return kNotModeWord;
}

std::optional<KeyName> parse_key_name(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    const char first = text.front();
    const int letter = letter_value(ascii_upper(first));
    if (letter < 0)
        return std::nullopt;
    std::string_view rest = text.substr(1);
    int accidental = 0;
    if (rest.starts_with('#')) {
        accidental = 1;
        rest.remove_prefix(1);
    } else if (rest.size() >= 3 && rest.starts_with(kSharpSign)) {
        accidental = 1;
        rest.remove_prefix(kSharpSign.size());
    } else if (rest.size() >= 3 && rest.starts_with("sharp")) {
        accidental = 1;
        rest.remove_prefix(5);
    } else if (rest.size() >= 3 && rest.starts_with(kFlatSign)) {
        accidental = -1;
        rest.remove_prefix(kFlatSign.size());
    } else if (rest.size() >= 3 && rest.starts_with("flat")) {
        accidental = -1;
        rest.remove_prefix(4);
    } else if (rest.starts_with('b') && mode_from_suffix(rest.substr(1)) != kNotModeWord) {
        // A "b" is a flat only when nothing or a mode word follows: "Abmaj" has one, but "Cbass"
        // keeps its "b" and fails the mode check below.
        accidental = -1;
        rest.remove_prefix(1);
    }
    const std::uint8_t mode = mode_from_suffix(rest);
    if (mode == kNotModeWord)
        return std::nullopt;
    // Lower-case letters in ordinary words ("am", "c", "e") are not keys.
    if (accidental == 0 && first >= 'a' && first <= 'g' && (mode == kNoModeWord || rest == "m"))
        return std::nullopt;
    // The offset stays unwrapped, -1 for "Cb" and 12 for "B#", so callers must reduce it to a
    // pitch class.
    return KeyName{letter + accidental, mode, accidental != 0 || mode != kNoModeWord};
}

std::optional<Key> parse_key_text(std::string_view text) {
    std::string trimmed = trim_text(text);
    if (auto camelot = parse_camelot(trimmed))
        return camelot;
    auto name = parse_key_name(trimmed);
    if (!name && !trimmed.empty()) {
        // "am" fails the first try by the lower-case rule and passes as "Am". Only an ASCII letter
        // changes, so a multi-byte first character stays whole.
        trimmed.front() = ascii_upper(trimmed.front());
        name = parse_key_name(trimmed);
    }
    if (!name)
        return std::nullopt;
    return Key{name->mode_code == kMinorWord ? kMinor : kMajor, pitch_class(name->offset)};
}

}  // namespace vesk::keys
