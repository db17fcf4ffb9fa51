#pragma once

// Looking at folders on disk before they join the library: the sub-folders of a
// folder, which dropped or picked folders may become library folders, and the usual
// sample folders of the user's home that exist and are not in the library yet.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/library_lists.hpp"
#include "records/library_results.hpp"
#include "shell/command_table.hpp"

namespace vesk::commands {

// Hidden folders, "__MACOSX" and application bundles ("….app") are no sample folders.
bool subfolder_filter(std::string_view name);

// The sub-folders of `folder` (links to folders count) that pass subfolder_filter,
// sorted by their full lower-case form and then by listing order. With `probe`, each
// says whether it has such a sub-folder itself. A folder that can't be listed gives
// an empty list.
std::vector<records::Subfolder> read_subfolders(const std::string& folder, bool probe);

// A folder, links followed, that is not on a pseudo file system (proc, sys, dev and
// the like): only such folders become library folders.
bool is_real_folder(const std::string& path);

// `path` starts with the components of `root` ("/" separates, repeats count once).
bool path_within(std::string_view path, std::string_view root);

// The path without its trailing "/" ("/" itself stays), or none when it lies inside a
// library folder, is another spelling of one, or is no real folder. Exactly the text
// of a library folder passes.
std::optional<std::string> folder_candidate(std::span<const records::Source> sources,
                                            std::string_view path);

// Adds "list_subfolders", "folder_candidates" and "suggested_folders".
void register_folder_commands(std::vector<shell::CommandEntry>& entries);

}  // namespace vesk::commands
