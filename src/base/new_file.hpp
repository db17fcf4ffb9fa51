#pragma once

// New files that appear complete or not at all. The content is written under the
// target's name with ".part" added, and moved into place only once it is whole, never
// replacing a file; the temporary file is removed on every failure. A writer holds a
// lock on its temporary file, so the ones a killed writer left are told apart and swept.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesk::base {

// Writes the whole content into the open temporary file; an error ends the write.
using FillFile = std::function<Result<>(std::FILE* out)>;

// Writes `target`, which must not exist: "File exists" when it does (also when it
// appears while the content is written). The temporary name is the target's with
// ".part" added, or ".2.part", ".3.part", ... while another writer holds that one.
Result<> write_new_file(const std::filesystem::path& target, const FillFile& fill);

// Writes a new file named `name` in `dir` (made with its parents when missing) under
// the first free name as unique_path counts them ("Loop.wav", "Loop 2.wav", ...). A
// name whose ".part" file another writer holds is taken, so two writers at once never
// choose one name; when a file of the chosen name appears meanwhile, the content is
// written again under the next free name. Returns the path written.
Result<std::filesystem::path> write_new_file_in(const std::filesystem::path& dir,
                                                const std::string& name, const FillFile& fill);

// Removes the temporary files of targets with one of `extensions` (".wav": "Loop.wav.part",
// "Loop.wav.2.part") directly in `dir` that no writer holds: left by a writer that
// ended before it finished. Returns the paths removed; a folder that cannot be read has
// none.
std::vector<std::filesystem::path> remove_stale_part_files(
    const std::filesystem::path& dir, const std::vector<std::string>& extensions);

}  // namespace vesk::base
