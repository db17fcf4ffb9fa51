/*
 * Scans a name's tokens from last to first and returns the first one that reads as a key and
 * passes the context rules. parse_key_name judges each token alone; the loop then looks at the
 * neighbours, which can supply a mode word or decide whether a bare letter counts. A rejected
 * token only moves the scan one step left, so an earlier one can still win.
 */
#include "keys/key_in_text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "keys/key_names.hpp"
#include "keys/text.hpp"

namespace vesk::keys {
namespace {

// Words after which a bare note letter is a counter or a label, not a key ("Vol C").
constexpr std::array<std::string_view, 23> kStopWords = {
    "v",     "no",    "pt",     "rr",      "alt",     "var",      "ver",      "vel",
    "vol",   "mix",   "kit",    "part",    "side",    "take",     "bank",     "layer",
    "group", "round", "volume", "section", "version", "velocity", "variation"};

bool is_stop_word(const std::string& lower) {
    return std::find(kStopWords.begin(), kStopWords.end(), lower) != kStopWords.end();
}

bool is_number_token(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
    });
}

bool is_bpm_word(std::string_view token) {
    return lower_text(token) == "bpm";
}

}  // namespace

std::optional<Key> find_key_in_text(const std::vector<std::string>& tokens) {
    // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and
    // an empty list skips the loop.
    for (std::size_t j = tokens.size(); j-- > 0;) {
        const auto name = parse_key_name(tokens[j]);
        if (!name)
            continue;
        std::uint8_t mode = name->mode_code;
        bool explicit_key = name->explicit_key;
        const bool has_next = j + 1 < tokens.size();
        if (has_next && mode == kNoModeWord) {
            const std::uint8_t next_mode = mode_from_suffix(tokens[j + 1]);
            // The length test keeps a lone "m" from joining the letter before it: "A", "minor" is
            // A minor, but "A", "m" is not.
            if ((next_mode == kMinorWord || next_mode == kMajorWord) && tokens[j + 1].size() >= 2) {
                mode = next_mode;
                explicit_key = true;
            }
        }
        const std::string previous = j > 0 ? lower_text(tokens[j - 1]) : std::string();
        if (explicit_key) {
            // "I Am" is a sentence, not A minor.
            if (tokens[j].size() == 2 && mode == kMinorWord && j > 0 && previous == "i")
                continue;
        } else {
            if ((j > 0 && is_stop_word(previous)) || tokens.size() == 1)
                continue;
            const bool last = !has_next;
            const bool number_after =
                has_next && (is_number_token(tokens[j + 1]) || is_bpm_word(tokens[j + 1]));
            const bool number_before = j > 0 && is_number_token(tokens[j - 1]);
            if (!last && !number_after && !number_before)
                continue;
        }
        const auto pc = static_cast<std::uint8_t>(((name->offset % 12) + 12) % 12);
        // The subtraction turns word codes into stored modes: none 0 to root note 2, minor 1 to 1,
        // major 2 to 0.
        return Key{static_cast<std::uint8_t>(2 - mode), pc};
    }
    return std::nullopt;
}

}  // namespace vesk::keys
