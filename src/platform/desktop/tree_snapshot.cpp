/*
 * Walks a folder tree into a map of stamps and compares two such maps. The walk keeps a stack of
 * folders still to list and a set of the folders already met, which is what ends it when links
 * form a loop. Contents are not read, so a file rewritten with the same size and modification time
 * counts as unchanged.
 */
#include "platform/desktop/tree_snapshot.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

namespace vesk::platform::desktop {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> list_names(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened looks empty: it keeps its own entry in the snapshot, but
    // nothing below it appears.
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

TreeSnapshot take_snapshot(const fs::path& root) {
    TreeSnapshot snapshot;
    // Device and inode together identify a folder whichever path or link leads to it.
    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return snapshot;
    seen.insert({st.st_dev, st.st_ino});
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        for (const auto& name : list_names(folder)) {
            fs::path path = folder / name;
            // stat follows links, so a dangling link or an entry that vanished since the listing
            // is left out.
            if (::stat(path.c_str(), &st) != 0)
                continue;
            EntryStamp stamp;
            if (S_ISDIR(st.st_mode)) {
                stamp.folder = true;
                // A folder met again still gets its entry under this path but is not descended
                // into.
                if (seen.insert({st.st_dev, st.st_ino}).second)
                    folders.push_back(path);
            } else {
                stamp.size = static_cast<std::int64_t>(st.st_size);
                stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000
                                 + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
            }
            snapshot.emplace(path.string(), stamp);
        }
    }
    return snapshot;
}

std::vector<fs::path> snapshot_changes(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::vector<fs::path> changed;
    for (const auto& [path, stamp] : after)
        if (auto it = before.find(path); it == before.end() || !(it->second == stamp))
            changed.emplace_back(path);
    for (const auto& [path, stamp] : before)
        if (!after.contains(path))
            changed.emplace_back(path);
    // The maps are unordered; sorting makes the result the same on each run.
    std::sort(changed.begin(), changed.end());
    return changed;
}

}  // namespace vesk::platform::desktop
