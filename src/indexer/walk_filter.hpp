#pragma once

// Which entries a folder walk leaves out: hidden names, archive leftovers, bundles,
// and the folders the user excluded by place or by name.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vesk::indexer {

// One entry as the filter sees it; `is_dir` after following links.
struct FilterEntry {
    const std::filesystem::path& path;
    std::size_t depth = 0;  // 0 for the walk's starting entry
    bool is_dir = false;
};

// True when any pattern matches `name`. "*" stands for any run of characters (none
// included) and is the only wildcard; ASCII letters match whatever their case, every
// other byte exactly.
bool matches_excluded_name(std::string_view name, std::span<const std::string> patterns);

// True when the walk must skip the entry (and not enter it): dot names and
// "__MACOSX" always; folders ending in ".app", folders whose name is excluded, and
// folders at or below one of the source's excluded dirs. The start is never skipped.
bool walk_entry_filter(const FilterEntry& entry, const std::filesystem::path& root,
                       std::span<const std::string> excluded_dirs,
                       std::span<const std::string> excluded_names);

}  // namespace vesk::indexer
