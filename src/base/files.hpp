#pragma once

// File moves that never replace an existing file, and free names for new files.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace vesk::base {

// The path in `dir` for a file named `name` that does not exist yet: the name itself,
// else the stem with " 2", " 3", ... before the extension ("kick.wav", "kick 2.wav").
// Only a hint: callers that create the file still use O_EXCL or move_no_replace.
std::filesystem::path unique_path(const std::filesystem::path& dir, const std::string& name);

// Moves `from` to `to`, failing when `to` exists, also under a race with another
// writer. Uses renameat2(RENAME_NOREPLACE), then link+unlink where the file system
// lacks it, and across file systems a copy to a temporary name beside `to` followed
// by a no-replace move; the source is removed only once the target is in place.
Result<> move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The text of an errno value ("No such file or directory"), as file errors report it.
std::string errno_text(int err);

// Whether anything, a dangling symbolic link too, has the name `p`.
bool exists_no_follow(const std::filesystem::path& p);

}  // namespace vesk::base
