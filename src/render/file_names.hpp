#pragma once

// render/file_names.hpp: names of rendered variations, and moving a finished render
// into a folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesk::render {

// Double quotes, * / : < > ? \ |, and control characters (0-31, 127-159) become "-",
// so the name also travels to other systems; white space is trimmed from both ends.
std::string sanitize_file_name(std::string_view text);

// "<name> (<label>).<ext>", or "<name>.<ext>" when the cleaned label is empty; the
// extension is taken as it is.
std::string variation_file_name(std::string_view name, std::string_view label,
                                std::string_view extension);

// The file name without its last extension, or "Sample" when there is no name.
std::string file_stem_or_sample(const std::filesystem::path& path);

// Moves `source` into `dir` (made when missing) under the first free name for
// `name`, never replacing a file (across file systems by a copy); returns the path.
base::Result<std::filesystem::path> move_into_place(const std::filesystem::path& source,
                                                    const std::filesystem::path& dir,
                                                    const std::string& name);

}  // namespace vesk::render
