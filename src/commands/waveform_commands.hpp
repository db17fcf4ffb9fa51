#pragma once

// The zoomable waveform of one sample: the loudest sample of each column of a time
// region, per channel, one byte each against the whole file's peak. The decoded audio
// of the last sample asked for stays in the application state, so zooming and
// scrolling decode nothing again.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

// Adds "waveform_detail".
void register_waveform_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
