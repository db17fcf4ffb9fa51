#pragma once

// File moves that never replace an existing file, and free names for new files.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.hpp"

namespace vesk::base {

// The longest name a file of a new name gets, in bytes: a file name is at most 255
// bytes, and the writers add up to 24 to it for their temporary files
// (".part-<pid>-<counter>").
inline constexpr std::size_t kNewFileNameMax = 255 - 24;

// The `n`th name for a file named `name`: the name itself for 1, else the stem with
// " <n>" before the extension ("kick 2.wav"). The stem is cut at a UTF-8 character
// boundary (with the blanks it then ends with) so that the name fits kNewFileNameMax;
// the number and the extension (of up to 32 bytes) stay.
std::string numbered_name(const std::string& name, unsigned n);

// The path in `dir` for a file named `name` that does not exist yet: the first of
// numbered_name(name, 1), (name, 2), ... that is free ("kick.wav", "kick 2.wav").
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

// Reads exactly `out.size()` bytes of `fd` from `offset`, going on after a signal;
// false at an error or when the file ends first.
bool read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

}  // namespace vesk::base
