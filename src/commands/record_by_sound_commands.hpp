#pragma once

// Find by recording: "start_recording" starts the microphone recorder (its level goes
// out as "record-level"), "stop_recording" stops it, trims and analyses the sound and
// searches the library with it, "cancel_recording" throws the recording away, and
// "similar_to_recording" searches again for the last analysed recording.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_record_by_sound_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
