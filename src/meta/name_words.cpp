/*
 * Cuts text into tokens and turns tokens into lower-case words, one code point at a time. Tokens
 * keep case and accidentals because the camel-case cut needs the capitals; both are dropped only
 * when words are built. next_code_point moves the index itself, so the loops have no increment of
 * their own.
 */
#include "meta/name_words.hpp"

#include <array>

#include "keys/text.hpp"
#include "meta/name_words_detail.hpp"
#include "meta/unicode_classes.hpp"

namespace vesk::meta {
namespace {

using detail::is_ascii_digit;
using detail::is_letter;

bool is_chord_letter(char c) {
    return c >= 'A' && c <= 'G';
}

}  // namespace

std::vector<std::string> split_name_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    // Read only while current holds something, so a value left from before a separator has no
    // effect.
    UChar32 previous = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const UChar32 c = detail::next_code_point(text, i);
        if (!detail::is_token_char(c)) {
            if (!current.empty())
                tokens.push_back(std::move(current));
            // A moved-from string has no guaranteed content; clearing makes it empty again.
            current.clear();
            continue;
        }
        if (!current.empty()) {
            // An accidental is neither letter nor digit, so "D#5" has no boundary to cut. "Em120"
            // stays whole by the chord rule (length 2, starts with E), while "C120" has length 1
            // and is cut.
            const bool digit_to_letter = is_ascii_digit(previous) && is_letter(c);
            const bool letter_to_digit = is_letter(previous) && is_ascii_digit(c);
            if (digit_to_letter || letter_to_digit) {
                const std::size_t length = current.size();
                // "808s" stays whole (but "80s" is cut); so do chord names like "Am7", "F#m7".
                const bool keep = (digit_to_letter && (c == 's' || c == 'S') && length >= 3)
                                  || (letter_to_digit && (length == 2 || length == 3)
                                      && is_chord_letter(current.front()));
                if (!keep) {
                    tokens.push_back(std::move(current));
                    current.clear();
                }
            }
        }
        detail::append_code_point(current, c);
        previous = c;
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

std::vector<std::string> split_name_words(std::string_view text) {
    return detail::words_of_tokens(split_name_tokens(text));
}

std::vector<std::string> detail::words_of_tokens(const std::vector<std::string>& tokens) {
    std::vector<std::string> words;
    std::vector<std::string> parts;
    for (const std::string& token : tokens) {
        // Only word characters are kept, so "F#m" becomes "fm" and "#" gives no word.
        std::string whole;
        const std::string lower = keys::lower_text(token);
        for (std::size_t i = 0; i < lower.size();) {
            const UChar32 c = detail::next_code_point(lower, i);
            if (detail::is_word_char(c))
                detail::append_code_point(whole, c);
        }
        if (!whole.empty())
            words.push_back(std::move(whole));

        parts.clear();
        std::string part;
        UChar32 previous = 0;
        for (std::size_t i = 0; i < token.size();) {
            const UChar32 c = detail::next_code_point(token, i);
            if (detail::is_word_char(c)) {
                if (detail::is_upper(c) && detail::is_lower(previous) && !part.empty()) {
                    parts.push_back(std::move(part));
                    part.clear();
                }
                detail::append_code_point(part, c);
            }
            // Updated for dropped characters too, so an accidental between a small and a capital
            // letter prevents a cut.
            previous = c;
        }
        if (!part.empty())
            parts.push_back(std::move(part));
        // A single part would only repeat the whole word.
        if (parts.size() >= 2)
            for (const std::string& p : parts)
                words.push_back(keys::lower_text(p));
    }
    return words;
}

std::vector<std::string> add_compound_words(const std::vector<std::string>& words) {
    std::vector<std::string> out = words;
    // Pairs are looked up in the input, not in out, so a joined word starts no new pair.
    // Overlapping pairs both count.
    detail::for_each_compound(words, [&](std::string_view joined) { out.emplace_back(joined); });
    return out;
}

}  // namespace vesk::meta
