#pragma once

// Names of take files: "{label} HH.MM.SS.wav" by local time. Labels come from other
// programs (an application's name, a device's description), so they are cleaned
// before they become file names, and every take path is checked to lie in its folder.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace vesk::capture {

// The label as a file-name stem: valid UTF-8; control characters and / \ : * ? " < > |
// become blanks; runs of blanks become one; blanks and dots are trimmed at both ends;
// at most 120 bytes; "Take" when nothing is left.
std::string clean_take_label(std::string_view label);

// "{label} HH.MM.SS.wav" for the time of day at `wall`, moved by `utc_offset_minutes`
// (east of UTC) and reduced into one day; the label is cleaned first.
std::string take_file_name(std::string_view label, base::Clock::wall_time_point wall,
                           std::int32_t utc_offset_minutes);

// True when `path` names an entry directly inside `dir` (compared lexically).
bool lies_directly_in(const std::filesystem::path& dir, const std::filesystem::path& path);

}  // namespace vesk::capture
