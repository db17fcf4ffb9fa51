/*
 * Passes one vector through the register function of each command group and moves the result into
 * the CommandTable. A group becomes part of the table through its call here, so a new one needs
 * both its include and its call.
 */
#include "commands/command_table.hpp"

#include <utility>

#include "commands/capture_commands.hpp"
#include "commands/collection_commands.hpp"
#include "commands/folder_commands.hpp"
#include "commands/library_queries.hpp"
#include "commands/midi_clip_commands.hpp"
#include "commands/record_by_sound_commands.hpp"
#include "commands/record_settings_commands.hpp"
#include "commands/render_commands.hpp"
#include "commands/sample_edit_commands.hpp"
#include "commands/saved_sounds_commands.hpp"
#include "commands/similarity_commands.hpp"
#include "commands/sound_map_commands.hpp"
#include "commands/source_commands.hpp"
#include "commands/synth_commands.hpp"
#include "commands/take_commands.hpp"
#include "commands/transport_commands.hpp"
#include "commands/variation_commands.hpp"
#include "commands/waveform_commands.hpp"
#include "commands/window_commands.hpp"

namespace vesk::commands {

shell::CommandTable command_table() {
    // Taken by reference by the register functions. The capture, collection and folder groups
    // append with push_back, so their entries follow the order of the calls below.
    std::vector<shell::CommandEntry> entries;
    register_library_queries(entries);
    register_collection_commands(entries);
    register_sample_edit_commands(entries);
    register_source_commands(entries);
    register_folder_commands(entries);
    register_similarity_commands(entries);
    register_sound_map_commands(entries);
    register_waveform_commands(entries);
    register_transport_commands(entries);
    register_synth_commands(entries);
    register_midi_clip_commands(entries);
    register_window_commands(entries);
    register_saved_sounds_commands(entries);
    register_capture_commands(entries);
    register_take_commands(entries);
    register_record_settings_commands(entries);
    register_record_by_sound_commands(entries);
    register_render_commands(entries);
    register_variation_commands(entries);
    // The entries are moved, not copied, so registration has to be finished by this point and the
    // vector isn't used again.
    return shell::CommandTable(std::move(entries));
}

}  // namespace vesk::commands
