#pragma once

// The preview player's commands: "play" starts a sample (or a MIDI file with its drum
// kit) on the audio engine; "pause", "resume", "stop", "seek", "set_loop",
// "set_params", "set_click" and "set_volume" steer it. Each hands the engine one
// message and answers null at once; the engine reports what happened through the
// "playback" event. A closed engine channel is no error: the message is dropped.
// "play" counts the play behind its answer (db/play_counts.hpp), so a busy library writer
// never holds the transport up.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

// Adds the commands above, and with them the output-device and MIDI port commands
// (output_device_commands.hpp, midi_port_commands.hpp), the rest of the playback group.
void register_transport_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
