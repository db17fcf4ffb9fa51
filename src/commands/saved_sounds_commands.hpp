#pragma once

// The saved-sounds folder, where renders, variations and saved takes are written:
// show it, choose another in the folder picker, go back to the default (a folder named
// after the program in the Music folder), and the image that goes with dragged files.

#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "records/library_results.hpp"
#include "shell/app_state.hpp"
#include "shell/command_table.hpp"

namespace vesk::commands {

// Whether two paths name the same folder, compared component by component: a trailing
// "/", a doubled "/" or a "." component make no difference; letter case counts.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// A chosen folder's text without its trailing "/"; "/" itself stays. Only "/" separates
// here, so a trailing "\" is part of the name.
std::string trim_folder_text(std::string text);

// The folder in effect, created with its parents when missing (a failure is ignored).
records::SavedSoundsDir saved_sounds_dir_info(const shell::AppState& state);

// Stores a chosen folder (trailing "/" removed; "/" itself stays a valid choice), or
// with none, or the default folder, deletes the setting. A folder whose "Renders" cannot
// be made is refused with "Brimloft Rururazer can't save into that folder".
base::Result<records::SavedSoundsDir> set_saved_sounds_dir(
    const shell::AppState& state, const std::optional<std::string>& folder);

// Adds "saved_sounds_dir", "pick_saved_sounds_dir", "reset_saved_sounds_dir" and
// "drag_icon".
void register_saved_sounds_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
