#pragma once

// Names and files of MIDI clips saved into the "Renders" folder: a name cleaned of the
// characters file names cannot hold, and a free name that is claimed atomically.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesk::commands {

// The double quote, * / : < > ? \ | and control characters become "-"; white space
// at either end goes.
std::string sanitize_file_name(std::string_view text);

// "{name} ({label}).{ext}", or "{name}.{ext}" when the cleaned label is empty.
std::string variation_file_name(std::string_view name, std::string_view label,
                                std::string_view extension);

// The path in `folder` (created when missing) that now holds exactly `bytes`: the name
// itself, else "stem 2.ext", "stem 3.ext", ... A candidate that already holds the same
// bytes is taken without writing; one with other content is passed over. The file is
// written under a temporary name and moved into place without replacing anything, so
// two saves never write the same candidate and no one sees a partial file. Errors are
// the system's text.
base::Result<std::filesystem::path> unique_midi_path(const std::filesystem::path& folder,
                                                     const std::string& name,
                                                     std::span<const std::uint8_t> bytes);

}  // namespace vesk::commands
