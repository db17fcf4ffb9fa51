#pragma once

// The lists that commands take as arguments and answer with: sample, source and
// collection ids as JSON arrays of integers, paths and names as arrays of strings. Each
// list a command takes has a longest length that fits what it holds, and a longer one
// is refused with a sentence before any of its items is read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {

using json::ListBound;

// Every row of the largest library, picked at once.
inline constexpr ListBound kSampleIds{4'000'000, "A call can name at most 4,000,000 samples"};
inline constexpr ListBound kUserTags{1'000, "A sample can have at most 1,000 tags"};
// The rename dialog's batch, the files of a pick.
inline constexpr ListBound kRenames{10'000, "At most 10,000 samples can be renamed at once"};
// Folders dropped or picked to add to the library.
inline constexpr ListBound kFolders{1'000, "At most 1,000 folders can be added at once"};
// Subfolders left out of the folders added, all of them together.
inline constexpr ListBound kLeftOutFolders{100'000,
                                           "At most 100,000 subfolders can be left out at once"};
// Files dropped on the window.
inline constexpr ListBound kFilePaths{100'000, "At most 100,000 files can be dropped at once"};
inline constexpr ListBound kExcludedNames{1'000, "At most 1,000 folder names can be excluded"};

// A required list argument whose every item reads with `read`: more items than the
// bound allows are refused with its sentence, anything else fails as ctx.arg fails.
template <class F>
base::Result<std::vector<json::ReadType<F>>> list_arg(const shell::CommandContext& ctx,
                                                      std::string_view key, ListBound bound,
                                                      F&& read) {
    return ctx.arg(key, [&](const json::Value& v) { return json::read_list(v, bound, read); });
}

// The required id list under `key` as a set: each id once, at its first place (a list
// of one id a million times acts on one row, not a million times on it). The numbers
// the call's reading kept (an id list of a million rows costs its 8 bytes an id, no
// parsed values), else as read_ids reads the value. Failures are the command's
// argument errors, and kSampleIds's sentence for a longer list (counted as sent).
base::Result<std::vector<std::int64_t>> ids_arg(const shell::CommandContext& ctx,
                                                std::string_view key);

// "[1,2,3]", in the order given.
std::string ids_json(const std::vector<std::int64_t>& ids);

}  // namespace vesk::commands
