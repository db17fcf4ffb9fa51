/*
 * Decides from the text of a path alone, without touching the disk, whether it names a MIDI file.
 */
#include "midi/midi_path.hpp"

#include <algorithm>

namespace vesk::midi {
namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // Folds A to Z without the locale; other bytes, UTF-8 ones included, compare unchanged.
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

}  // namespace

bool is_midi_path(std::string_view path) {
    const auto slash = path.find_last_of('/');
    // Dots in folder names don't count: "a.mid/readme" leaves "readme", which has no extension.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view ext = name.substr(dot + 1);
    return equals_ascii_nocase(ext, "mid") || equals_ascii_nocase(ext, "midi");
}

}  // namespace vesk::midi
