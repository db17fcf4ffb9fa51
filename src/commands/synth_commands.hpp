#pragma once

// The synthesiser's commands: "play_notes" and "stop_notes" sound and silence a few
// notes, "play_sequence" and "stop_sequence" start and stop the looping note pattern,
// "set_midi_voice" chooses the preset MIDI files are voiced with. Each hands the engine
// one message and answers null at once. Notes whose pitch, velocity or time no voice
// can take are refused with a sentence before anything is sent.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_synth_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
