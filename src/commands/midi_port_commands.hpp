#pragma once

// The MIDI port commands: "midi_inputs" and "set_midi_clock" choose whether, and from
// which input port, the DAW clock follower takes a DAW's tempo; "midi_outputs" and
// "set_midi_output" choose the port and channel previewed MIDI files are sent to;
// "test_midi_output" plays the test chord there.
//
// A new setting is checked, handed to the thread that owns the port and stored only
// once the thread took it. When the thread refuses it, or the store fails, the stored
// setting is handed back, so thread, setting and interface (which shows the old
// setting again after a failure) agree. Each setting changes under its own
// process-wide lock, taken before any database lock.
//
// The port layers are those the threads use, managed next to AppState as
// shell::StartupDevices under the parameter name "devices".

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_midi_port_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
