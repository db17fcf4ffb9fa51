#pragma once

// The MIDI side of the library: "midi_kit" lists the drum kit that voices MIDI files
// (one slot per role), "set_midi_kit" pins a sample to a role or hands it back to the
// automatic choice, "midi_clip" reads a MIDI file into the note roll the page draws,
// and "save_midi" writes a note clip the page built into the saved "Renders" folder.

#include <vector>

#include "shell/command_table.hpp"

namespace vesk::commands {

void register_midi_clip_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
