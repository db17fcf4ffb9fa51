/*
 * Makes file names for takes from free text and a wall-clock time, and tests whether a path sits
 * right inside a folder. Cleaning a label always gives a non-empty name without path separators,
 * which take_file_name extends with the local time and ".wav".
 */
#include "capture/take_names.hpp"

#include <chrono>
#include <cstdio>

#include "base/json/writer.hpp"

namespace vesk::capture {
namespace {

// Takes an unsigned char so that UTF-8 bytes from 0x80 up aren't mistaken for control characters.
bool is_forbidden(unsigned char c) {
    if (c < 0x20 || c == 0x7f)
        return true;
    switch (c) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return false;
    }
}

// Cuts `text` to at most `max` bytes without splitting a UTF-8 sequence.
void cut_utf8(std::string& text, std::size_t max) {
    if (text.size() <= max)
        return;
    std::size_t end = max;
    // text[end] is the first byte to be dropped. While it is a continuation byte the cut would
    // split a character, so it moves back to the lead byte: a three-byte character at 119 to 121
    // is dropped whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

void trim_blanks_and_dots(std::string& text) {
    const auto edge = [](char c) {
        return c == ' ' || c == '.';
    };
    std::size_t begin = 0;
    while (begin < text.size() && edge(text[begin]))
        ++begin;
    std::size_t end = text.size();
    while (end > begin && edge(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
}

}  // namespace

std::string clean_take_label(std::string_view label) {
    const std::string valid = json::to_valid_utf8(label);
    std::string out;
    out.reserve(valid.size());
    for (char ch : valid) {
        const char c = is_forbidden(static_cast<unsigned char>(ch)) ? ' ' : ch;
        // Runs of blanks shrink to one, including those made from forbidden characters: "x\n\ty"
        // becomes "x y".
        if (c == ' ' && !out.empty() && out.back() == ' ')
            continue;
        out.push_back(c);
    }
    // Trimmed before the cut so that leading blanks don't use up the 120 bytes, and again after it
    // because the cut can leave a blank or dot at the end.
    trim_blanks_and_dots(out);
    cut_utf8(out, 120);
    trim_blanks_and_dots(out);
    return out.empty() ? "Take" : out;
}

std::string take_file_name(std::string_view label, base::Clock::wall_time_point wall,
                           std::int32_t utc_offset_minutes) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
    const std::int64_t seconds = since_epoch < 0 ? 0 : since_epoch;
    std::int64_t day = (seconds + static_cast<std::int64_t>(utc_offset_minutes) * 60) % 86400;
    // The remainder keeps the sign of the sum, so an offset of -600 minutes at the epoch gives
    // -36000, which becomes 50400, or 14:00.
    if (day < 0)
        day += 86400;
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d.%02d.%02d", static_cast<int>(day / 3600),
                  static_cast<int>((day / 60) % 60), static_cast<int>(day % 60));
    return clean_take_label(label) + clock + ".wav";
}

bool lies_directly_in(const std::filesystem::path& dir, const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return false;
    // Compares the text of the paths only; the disk isn't consulted and links aren't resolved.
    // "/t/Takes/../a.wav" normalises to "/t/a.wav" and so differs from "/t/Takes/a.wav".
    return path.lexically_normal() == (dir / name).lexically_normal();
}

}  // namespace vesk::capture
