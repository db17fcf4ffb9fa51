#pragma once

// The record shortcut and the recording indicator, the two pieces that connect take
// recording with the desktop outside the window.
//
// Shortcuts from anywhere need a global-shortcut service. This program has none on
// Linux yet (an X11 key grab or the desktop portal would provide one), so a new
// accelerator is refused with the service's "not available" sentence and releasing one
// always succeeds. The recording indicator has no taskbar overlay to draw on here and
// does nothing.

#include <optional>
#include <string>

#include "base/result.hpp"

namespace vesk::shell {

inline constexpr const char* kShortcutsUnavailable = "Shortcuts from anywhere aren't available";

// Releases `previous` (failures ignored), then registers `next` when given. Without the
// service: "Shortcuts from anywhere aren't available" when `next` is given, else success.
base::Result<void> register_record_shortcut(const std::optional<std::string>& previous,
                                            const std::optional<std::string>& next);

// Shows or clears the recording dot on the window's taskbar entry: a no-op here.
void set_recording_indicator(bool on);

}  // namespace vesk::shell
