#pragma once

#include <string_view>

namespace vesk::midi {

// True when the file name's extension is "mid" or "midi" in any ASCII letter case;
// false without an extension ("mid", ".mid").
bool is_midi_path(std::string_view path);

}  // namespace vesk::midi
