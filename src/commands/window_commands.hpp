#pragma once

// The window and application commands: the interface scale, the switch between the
// full layout and the mini player, the microphone settings, quitting, and the installed
// font families.

#include <vector>

#include "base/result.hpp"
#include "records/device_results.hpp"
#include "shell/command_table.hpp"
#include "shell/desktop.hpp"
#include "shell/font_list.hpp"

namespace vesk::commands {

struct LogicalSize {
    double width = 0, height = 0;
};

// Each base dimension times the scale, but no larger than the monitor allows (its size
// over the scale factor less 40 by 80); with no monitor or no scale factor, no limit.
LogicalSize fit_window_size(shell::Desktop& window, double scale, double base_width,
                            double base_height);

// Sets the minimum inner size and enlarges the window when it is now smaller.
base::Result<void> apply_min_size(shell::Desktop& window, double min_width, double min_height);

// Families keyed by their lower-cased name, in the order of those keys: written as the
// first face writes it, monospaced only when every face is. Faces without a name, or
// whose name begins with ".", are left out.
std::vector<records::FontInfo> font_families(const std::vector<shell::FontFace>& faces);

// Adds "set_ui_scale", "set_window_mode", "open_privacy_settings", "quit_app" and
// "list_installed_fonts".
void register_window_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
