#pragma once

// The sound map: analysed samples placed on a plane, either by their musical tags (the
// key and tempo wheel of songs) or by their timbre (the feature layout over the shared
// similarity index), and which of a map's points pass the list's filters. Every map
// built is cached per key choice and named by a key text that changes with each
// build, so the interface learns when the map it shows was replaced.

#include <string>
#include <vector>

#include "map/map_layout.hpp"
#include "shell/command_table.hpp"

namespace vesk::commands {

// Adds "sound_map" and "map_matches".
void register_sound_map_commands(std::vector<shell::CommandEntry>& entries);

// The map's kind ("all", "loop" or "oneshot"), its aspect's name and its serial,
// joined by "-": "all-overall-12".
std::string map_key_text(const map::MapLayout& layout);

}  // namespace vesk::commands
